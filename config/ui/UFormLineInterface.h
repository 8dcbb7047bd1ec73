// The line interface editor: the active line interface (UPI or E1), the
// line bit rate and the source of its clock. A change of the interface type
// is sent to the device at once.
#pragma once

#include "config/LineRules.h"
#include "config/UConfigBlock.h"
#include "config/ui/LineWidgets.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <cstdint>
#include <functional>

class TFrameLineInterface : public QFrame {
    Q_OBJECT
public:
    explicit TFrameLineInterface(QWidget* parent = nullptr);

    void SetBlock(km7::ConfigBlock* block) { block_ = block; }
    void ConfigureForModules(std::uint8_t port1Module);
    void FillFromBlock();
    // The bit-rate entries of the device type, as the setup window builds them.
    void SetBitRateItems(const km7::ItemList& list) { lineui::ApplyItems(RzComboBoxBR, list); }
    // The UPI clock or the number of E1 timeslots changed: offers the rates
    // the line can carry now and brings a rate above them down to "48 Kbps"
    // (liBitRate 3). The number of drop-down rows stays.
    void RebuildBitRates(bool restricted);

    // Sends the whole block and refills the setup window; set by the setup
    // window and run right after the type change is written.
    std::function<void()> OnSendConfiguration;

    // Change handlers; they do nothing while the editor fills.
    void RzComboBoxTChange();
    void RzComboBoxBRChange();
    void RzComboBoxBRSChange();

    QGroupBox* RzGroupBoxLI;
    QLabel* RzLabelT;
    TLineComboBox* RzComboBoxT;
    QLabel* RzLabelBR;
    TLineComboBox* RzComboBoxBR;
    QLabel* RzLabelBRS;
    TLineComboBox* RzComboBoxBRS;

private:
    bool Editable() const { return block_ && !filling_; }

    km7::ConfigBlock* block_ = nullptr;
    bool filling_ = false;
};
