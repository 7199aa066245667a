// The main window's controls: their kinds, captions, initial states and places. Built here and
// nowhere else; the window's behaviour (MainWindow.cpp) only uses them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace kav::app {

// A drop-down list that announces each opening before it shows its entries, so that the
// entries can be rebuilt first.
class TDropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void DropDown();
};

// The client area's logical size; the window is not resizable.
inline constexpr int kMainWindowWidth = 558;
inline constexpr int kMainWindowHeight = 335;

struct TfrmMainControls {
    QLabel* Label1 = nullptr;
    QComboBox* cbDrives = nullptr;
    TDropDownComboBox* cbSpeed = nullptr;
    QPushButton* btn1 = nullptr;
    QLabel* lbl1 = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* btn2 = nullptr;
    QPushButton* btn5 = nullptr;
    QLineEdit* edt1 = nullptr;
    QLabel* foldersize = nullptr;
    QFrame* pnl1 = nullptr;
    QCheckBox* eject_after_burn = nullptr;
    QComboBox* cbb1 = nullptr;
    QCheckBox* finalize = nullptr;
    QCheckBox* verify = nullptr;
    QCheckBox* import = nullptr;
    QCheckBox* smartrefs = nullptr;  // "Store identical files once"
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* lbl2 = nullptr;
    QPushButton* btnAbortBurn = nullptr;
    QPushButton* btnErase = nullptr;
    QPushButton* btn3 = nullptr;
    QPushButton* btn4 = nullptr;
    QPushButton* btnBurnOption = nullptr;
    QLabel* lblsize = nullptr;
    QProgressBar* pb = nullptr;
    QLabel* lblstatus = nullptr;
    QProgressBar* dbs = nullptr;
    QProgressBar* scs = nullptr;
    QProgressBar* pbWriteSpeed = nullptr;

    // Option menu.
    QMenu* pm1 = nullptr;
    QAction* QuickErase1 = nullptr;
    QAction* Full = nullptr;
    QAction* MakeBootable1 = nullptr;
    QAction* Addtocontextmenu1 = nullptr;
    QAction* RemovefromContextmenu1 = nullptr;
    // Burn menu.
    QMenu* pm2 = nullptr;
    QAction* Burn1 = nullptr;
    QAction* BurnVideoDVD1 = nullptr;
    QAction* BurnISO1 = nullptr;
    QAction* SaveasISO1 = nullptr;

    QTimer* erasetimer = nullptr;
    QTimer* tmrwrite = nullptr;
    QTimer* veri_warte = nullptr;
    // The file dialogs of the workflows are made when a workflow opens them.
};

// Creates every control as a child of form, in its initial state (timers stopped).
void BuildMainWindowControls(QWidget& form, TfrmMainControls& c);

}  // namespace kav::app
