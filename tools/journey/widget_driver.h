#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

// Drives the program's real windows the way a user would: finds them and their controls by
// object name, clicks, waits while the program's own event handling goes on, answers its
// message boxes and takes pictures of windows.
namespace vx::journey {

// A step that could not be done: what was expected and what was seen.
struct StepFailed {
    std::string what;
};

// Processes events until `condition` holds; throws StepFailed with `what` when the time runs
// out.
void WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::string& what);
// Processes events for a while.
void Pause(std::chrono::milliseconds time);

// The visible top-level window of that object name, or nullptr.
QWidget* VisibleWindow(const QString& objectName);
// A control of `window`; throws StepFailed when the window has none of that name and type.
template <typename T>
T* Control(QWidget* window, const QString& objectName) {
    T* control = window->findChild<T*>(objectName);
    if (control == nullptr)
        throw StepFailed{"the window " + window->objectName().toStdString() + " has no " +
                         objectName.toStdString()};
    return control;
}

// Clicks a button as the user does; throws StepFailed when it is hidden or disabled.
void Click(QWidget* button);

// Writes the window's picture as FOLDER/NAME.png; the file's path.
std::string Screenshot(QWidget* window, const std::string& folder, const std::string& name);

// Answers every message box the program shows: Yes where it asks, OK where it tells, and
// keeps what each said.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer();
    // The texts shown since the last call.
    QStringList TakeTexts();

private:
    void answer();
    QTimer timer_;
    QStringList texts_;
};

}  // namespace vx::journey
