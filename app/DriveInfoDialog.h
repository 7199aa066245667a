// The drive-information dialog: the selected drive's identity, letter, readiness, underrun
// protection, speeds, the medium in it and which media it reads and writes. Built once and
// reused; the main window fills it before each showing (MainWindow.cpp, btn1Click).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <array>
#include <cstdint>

#include "engine/device/MmcTerms.h"

namespace kav::app {

inline constexpr int kDriveInfoWidth = 423;
inline constexpr int kDriveInfoHeight = 499;

// One row of the read/write table: caption and the capability each box shows (0: no box).
struct TCapabilityRow {
    const char* Caption;
    std::uint8_t Read;
    std::uint8_t Write;
};

// The HD DVD-ROM row shows the HD DVD-ROM read capability and the BD-ROM row the BD-ROM one.
inline constexpr std::array<TCapabilityRow, 14> kCapabilityRows{{
    {"CR-R", dcReadCDR, dcWriteCDR},
    {"CD-RW", dcReadCDRW, dcWriteCDRW},
    {"DVD-R", dcReadDVDR, dcWriteDVDR},
    {"DVD-RW", dcReadDVDRW, dcWriteDVDRW},
    {"DVD+R", dcReadDVDPLUSR, dcWriteDVDPLUSR},
    {"DVD+RW", dcReadDVDPLUSRW, dcWriteDVDPLUSRW},
    {"DVD-RAM", dcReadDVDRAM, dcWriteDVDRAM},
    {"DVD+DL", dcReadDVDPLUSRDL, dcWriteDVDPLUSRDL},
    {"BD-R", dcReadBDR, dcWriteBDR},
    {"BD-RE", dcReadBDRE, dcWriteBDRE},
    {"HDDVDR", dcReadHDDVDR, dcWriteHDDVDR},
    {"HDDVDAM", 0, dcWriteHDDVDRAM},
    {"HDDVDROM", dcReadHDDVDROM, 0},
    {"BDROM", dcReadBDROM, 0},
}};

class Tdrive_infos : public QDialog {
    Q_OBJECT
public:
    explicit Tdrive_infos(QWidget* parent = nullptr);

    void Button1Click();

    QLabel* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* firmware = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* Label14 = nullptr;
    QFrame* Panel3 = nullptr;
    // The boxes of each row of kCapabilityRows; null where the row has none.
    std::array<QCheckBox*, kCapabilityRows.size()> ReadBoxes{};
    std::array<QCheckBox*, kCapabilityRows.size()> WriteBoxes{};
    QPushButton* Button1 = nullptr;
};

}  // namespace kav::app
