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

#include "engine/component/DriveReport.h"

namespace kav::app {

inline constexpr int kDriveInfoWidth = 423;
inline constexpr int kDriveInfoHeight = 499;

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
