// KM-7-TL management tool: program entry.

#include "monitor/InstallPaths.h"
#include "monitor/Settings.h"
#include "monitor/ui/Program.h"
#include "monitor/ui/QuitSignals.h"
#include "monitor/ui/StartOptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <exception>

namespace {

// An error that escapes an event handler is shown, and the program goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, "Error", QString::fromUtf8(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, "Error", "Unexpected error");
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const StartOptions options = ParseStartOptions(argc, argv);
    if (options.help || options.version) {
        std::fputs((options.help ? StartHelp() : StartVersion()).c_str(), stdout);
        return 0;
    }
    Application app(argc, argv);
    QGuiApplication::setDesktopFileName("km7tl");
    // Hints on the classic pale yellow of balloon tips. (A style sheet would
    // do rounded corners, but it stops the window's fixed font from reaching
    // its labels.)
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);
    const km7::ProgramFiles files = km7::ProgramFilesFor(QCoreApplication::applicationFilePath().toStdString());
    if (files.installed)
        km7::MakeFolderFor(files.settingsPath);

    TFormMain::Environment env;
    env.settingsPath = files.settingsPath;
    env.libraryPath = files.libraryPath;
    env.ports.announceFolder = km7::AnnounceFolder();
    env.logDirectory = km7::WindowLogFolder();

    const ProgramWindows windows = CreateProgramWindows(env);
    CloseOnSignals(windows.main.get());
    windows.main->show();
    if (options.connect)
        QTimer::singleShot(0, windows.main.get(), [&windows] { windows.main->RzToolButtonState->click(); });
    return app.exec();
}
