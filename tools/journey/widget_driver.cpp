/*
 * Provides helpers that drive Qt widgets from inside a single thread. Waits and pauses keep
 * processing events, so the program's timers, sockets and modal loops keep running while the
 * journey waits. Failures are thrown as StepFailed with a readable reason. MessageBoxAnswerer
 * polls the top-level windows on its own timer, which fires only while events are being processed,
 * for example inside WaitFor, Pause or a modal loop.
 */
#include "tools/journey/widget_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <thread>

namespace vx::journey {

void WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::string& what) {
    QElapsedTimer clock;
    clock.start();
    // The condition is checked before any events are processed, so a condition that already holds
    // returns at once. A timeout of 1500 ms is reported as "1 s".
    while (!condition()) {
        if (clock.elapsed() > timeout.count())
            throw StepFailed{"no " + what + " within " + std::to_string(timeout.count() / 1000) +
                             " s"};
        // Each round processes events for up to 20 ms and then sleeps 10 ms, so the loop does not
        // spin at full speed while still keeping the interface live.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Pause(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// If several visible windows share the name, the first in topLevelWidgets order is returned.
QWidget* VisibleWindow(const QString& objectName) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == objectName && window->isVisible())
            return window;
    return nullptr;
}

void Click(QWidget* button) {
    auto* clickable = qobject_cast<QAbstractButton*>(button);
    // A widget that is not a button is reported as "hidden".
    if (clickable == nullptr || !clickable->isVisible() || !clickable->isEnabled())
        throw StepFailed{button->objectName().toStdString() + " cannot be clicked (" +
                         (clickable != nullptr && !clickable->isEnabled() ? "disabled" : "hidden") +
                         ")"};
    clickable->click();
}

std::string Screenshot(QWidget* window, const std::string& folder, const std::string& name) {
    // The folder is created first, including any missing parent folders.
    QDir().mkpath(QString::fromStdString(folder));
    const QString path =
        QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(name) + ".png");
    if (!window->grab().save(path, "PNG"))
        throw StepFailed{"cannot write " + path.toStdString()};
    return path.toStdString();
}

MessageBoxAnswerer::MessageBoxAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
    timer_.start(100);
}

QStringList MessageBoxAnswerer::TakeTexts() {
    QStringList texts;
    texts.swap(texts_);
    return texts;
}

void MessageBoxAnswerer::answer() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
            continue;
        // The answer is Yes if present, otherwise OK, otherwise the first button. A box with no
        // buttons is left alone.
        QAbstractButton* choice = box->button(QMessageBox::Yes);
        if (choice == nullptr)
            choice = box->button(QMessageBox::Ok);
        if (choice == nullptr && !box->buttons().isEmpty())
            choice = box->buttons().first();
        if (choice == nullptr)
            continue;
        // The mark stops a box that stays visible after the click from being answered and recorded
        // again on the next tick.
        box->setProperty("answered", true);
        // Records, for example, "Quit? → Yes", with '&' mnemonic markers taken out of the button's
        // text.
        texts_ << box->text() + " → " + choice->text().remove('&');
        choice->click();
    }
}

}  // namespace vx::journey
