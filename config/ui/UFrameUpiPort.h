// The UPI port editor: clock frequency and clock mode of the synchronous
// UPI line interface. The clock frequency decides which line bit rates the
// line can carry.
#pragma once

#include "config/LineRules.h"
#include "config/UConfigBlock.h"
#include "config/ui/LineWidgets.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <functional>

class TFrameUpiPort : public QFrame {
    Q_OBJECT
public:
    explicit TFrameUpiPort(QWidget* parent = nullptr);

    void SetBlock(km7::ConfigBlock* block) { block_ = block; }
    void FillFromBlock();
    // The clock frequency entries the device type offers.
    void SetClockFreqItems(const km7::ItemList& list) { lineui::ApplyItems(RzComboBoxCF, list); }

    // Rebuilds the line interface editor's bit-rate list for a line that is
    // restricted (64 kHz clock) or not; set by the setup window.
    std::function<void(bool restricted)> OnLineRatesChange;

    // Change handlers; they do nothing while the editor fills.
    void RzComboBoxCFChange();
    void RzComboBoxCMChange();

    QGroupBox* RzGroupBoxUP;
    QLabel* RzLabelCF;
    TLineComboBox* RzComboBoxCF;
    QLabel* RzLabelCM;
    TLineComboBox* RzComboBoxCM;

private:
    bool Editable() const { return block_ && !filling_; }

    km7::ConfigBlock* block_ = nullptr;
    bool filling_ = false;
};
