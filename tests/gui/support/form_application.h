#pragma once

#include <QApplication>

namespace vx::test {

// The one QApplication of a test program of forms, made on first use, before the first
// widget; never destroyed, so widgets that outlive a test stay valid.
inline QApplication& FormApplication() {
    static int argc = 1;
    static char name[] = "form_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

}  // namespace vx::test
