// The E1 port editor: the E1 word of the configuration block (CRC4, jitter
// attenuator, receive gain, AIS, RAI, number of timeslots, their mapping
// and the clock source). A change of the number of timeslots also changes
// which line bit rates the line can carry.
#pragma once

#include "config/LineRules.h"
#include "config/UConfigBlock.h"
#include "config/ui/LineWidgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>

#include <functional>

class TFrameE1Port : public QFrame {
    Q_OBJECT
public:
    explicit TFrameE1Port(QWidget* parent = nullptr);

    void SetBlock(km7::ConfigBlock* block) { block_ = block; }
    void FillFromBlock();
    // Makes RzComboBoxTSM hold the single timeslots or the pairs.
    void RebuildMapping(bool two);
    bool TwoTimeslotMode() const { return twoTs_; }
    // The number-of-timeslots entries the device type offers.
    void SetTimeslotItems(const km7::ItemList& list) { lineui::ApplyItems(RzComboBoxNTS, list); }

    // Rebuilds the line interface editor's bit-rate list for a line that is
    // restricted (one timeslot) or not; set by the setup window.
    std::function<void(bool restricted)> OnLineRatesChange;

    // Change handlers; they do nothing while the editor fills.
    void RzCheckBoxCRCClick();
    void RzComboBoxJAChange();
    void RzComboBoxJADChange();
    void RzComboBoxRCGChange();
    void RzCheckBoxAISClick();
    void RzCheckBoxRAIClick();
    void RzComboBoxNTSChange();
    void RzComboBoxTSMChange();
    void RzComboBoxCChange();

    QGroupBox* RzGroupBoxE1P;
    QLabel* RzLabelCRC;
    QCheckBox* RzCheckBoxCRC;
    QLabel* RzLabelJA;
    TLineComboBox* RzComboBoxJA;
    QLabel* RzLabelJAD;
    TLineComboBox* RzComboBoxJAD;
    QLabel* RzLabelRCG;
    TLineComboBox* RzComboBoxRCG;
    QLabel* RzLabelAIS;
    QCheckBox* RzCheckBoxAIS;
    QLabel* RzLabelRAI;
    QCheckBox* RzCheckBoxRAI;
    QLabel* RzLabelNTS;
    TLineComboBox* RzComboBoxNTS;
    QLabel* RzLabelTSM;
    TLineComboBox* RzComboBoxTSM;
    QLabel* RzLabelC;
    TLineComboBox* RzComboBoxC;

private:
    bool Editable() const { return block_ && !filling_; }
    // The selected entry of a list, none without a selection.
    template <class Setter>
    void WriteIndex(QComboBox* box, Setter set)
    {
        if (Editable() && box->currentIndex() >= 0)
            (block_->*set)(static_cast<unsigned>(box->currentIndex()));
    }

    km7::ConfigBlock* block_ = nullptr;
    bool twoTs_ = false;
    bool filling_ = false;
};
