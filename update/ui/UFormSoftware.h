// The update window: firmware file choice and transfer into the local
// multiplexer's bootloader. Shown modally by the main window, which closes
// the connection afterwards when a transfer was started here (the device
// has left its firmware then).
//
// While a transfer runs the window cannot be closed, neither by its close
// box or Esc nor by closing the main window: the port stays open until the
// worker has ended. Stop first, or wait for the end.
#pragma once

#include "session/DeviceSession.h"
#include "update/FirmwareImage.h"
#include "update/UUpdate.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class TFormSoftware : public QDialog, private km7::UpdateObserver {
    Q_OBJECT
public:
    TFormSoftware(km7::DeviceSession& session, std::string settingsPath, QWidget* parent = nullptr);
    ~TFormSoftware() override;

    // Set when a transfer was started since the window was last shown.
    bool TransferStarted() const { return transferStarted_; }
    // A transfer runs (from Update until its end notification).
    bool Transferring() const { return session_.FirmwareTransferRunning(); }
    // The chosen file: full path and name part; kept from one showing to
    // the next.
    const std::string& FilePath() const { return filePath_; }
    const std::string& FileName() const { return fileName_; }

    // Handlers.
    void FormShow();
    void FormResize();
    void ButtonLoadSoftwareMuxClick();
    void ButtonTransmitSoftwareMuxClick();
    void TimerWaitFlashEraseTimer();

    // The file-open dialog, set up with its title, filters and default
    // extension, starting in the current directory.
    std::unique_ptr<QFileDialog> OpenDialogSoftwareMux();
    // How the file dialog is answered: started in `dir` with `name`, it
    // returns the chosen path, or empty when cancelled. Tests replace it.
    std::function<std::string(const QString& dir, const QString& name)> ChooseFirmwareFile;

    // Read time-outs and pauses of the transfer (tests shorten them).
    km7::UpdateTimeouts Timeouts;

    QLabel *LabelFileName, *LabelVers, *LabelMessage;
    QLabel *StaticTextSoftwareMux, *StaticTextSoftwareMuxVersionSoftware, *StaticTextMessage;
    QPushButton *ButtonLoadSoftwareMux, *ButtonTransmitSoftwareMux;
    QProgressBar* ProgressBar;
    QTimer* TimerWaitFlashErase;

    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    // UpdateObserver: the transfer's reports, on the window thread.
    void OnMessage(const std::string& text, km7::Severity severity) override;
    void OnAppendDot() override;
    void OnEraseWait(bool on) override;
    void OnProgressReset() override;
    void OnProgress(const km7::UpdateProgress& p) override;
    void OnFinished(const km7::UpdateResult& r) override;

    // Reads the chosen file into the image buffer and shows its texts and
    // state; false on a file error.
    bool ReadAndCheckFile(km7::ImageState* state);
    void SetCleared();
    void SetMessage(const std::string& text, km7::Severity severity);
    bool OpenPort();

    km7::DeviceSession& session_;
    std::string settingsPath_;
    km7::FirmwareImage image_;
    std::string filePath_, fileName_;
    bool transferStarted_ = false;
    bool openingPort_ = false;
    int shownProgress_ = 0;
};

extern TFormSoftware* FormSoftware;
