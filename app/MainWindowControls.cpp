/*
 * Creates the main window's controls as children of the form at fixed places inside the 558×335
 * client area, with their captions, tooltips and initial checked, enabled and visible states. It
 * also fills the two pop-up menus and makes three one-second timers. BuildMainWindowControls
 * stores each pointer in TfrmMainControls, which the window's behaviour then uses. Object names
 * are set last, so that a style sheet or a test can find each control by its member name.
 */
#include "app/MainWindowControls.h"

#include <QFontDatabase>

#include <utility>

namespace kav::app {

// The signal goes out before the base class opens the list, so a directly connected slot that
// rebuilds the speed entries has finished before they are shown.
void TDropDownComboBox::showPopup()
{
    emit DropDown();
    QComboBox::showPopup();
}

namespace {

// The geometry is in the parent's coordinates; the same pointer comes back, so creation, placement
// and the member assignment fit in one expression.
template <typename W>
W* Place(W* widget, int x, int y, int width, int height)
{
    widget->setGeometry(x, y, width, height);
    return widget;
}

// The 0..100 range is only the starting state: SetBar in Progress.cpp sets range and position on
// each refresh.
QProgressBar* Bar(QWidget* parent, const QString& tip)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setToolTip(tip);
    return bar;
}

QPushButton* Button(QWidget* parent, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    // With auto-default off, the button does not become the default button when it takes focus.
    button->setAutoDefault(false);
    return button;
}

QCheckBox* Check(QWidget* parent, const QString& caption, bool checked)
{
    auto* box = new QCheckBox(caption, parent);
    box->setChecked(checked);
    return box;
}

}  // namespace

void BuildMainWindowControls(QWidget& form, TfrmMainControls& c)
{
    // The desktop's own sans-serif and monospace faces at a compact size: the window's texts
    // are laid out for it and still fit at a 150% scale factor.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    form.setFont(font);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(8);

    QWidget* f = &form;
    // Positions are fixed logical pixels: the right column ends at 550, which leaves an 8-pixel
    // margin in the 558-wide window, e.g. btn1 at 492 + 58 = 550.
    c.Label1 = Place(new QLabel(QStringLiteral("Drive :"), f), 8, 11, 44, 16);
    c.cbDrives = Place(new QComboBox(f), 54, 8, 290, 22);
    c.cbSpeed = Place(new TDropDownComboBox(f), 350, 8, 136, 22);
    c.cbSpeed->setToolTip(QStringLiteral("Write speed"));
    c.btn1 = Place(Button(f, QStringLiteral("Info")), 492, 7, 58, 24);

    c.lbl1 = Place(new QLabel(QStringLiteral("Folder:"), f), 8, 39, 44, 16);
    c.folder = Place(new QLineEdit(f), 54, 36, 432, 22);
    c.btn2 = Place(Button(f, QStringLiteral("Folder")), 492, 35, 58, 24);

    c.btn5 = Place(Button(f, QStringLiteral("About")), 8, 63, 58, 24);
    c.edt1 = Place(new QLineEdit(QStringLiteral("CD_DVD_Name"), f), 72, 64, 190, 22);
    c.edt1->setToolTip(QStringLiteral("Volume label"));
    c.foldersize = Place(new QLabel(QStringLiteral("foldersize"), f), 268, 64, 282, 22);
    c.foldersize->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.foldersize->setIndent(4);

    // The panel's children below are placed in the panel's own coordinates, so x 8 there is 16
    // from the window's edge.
    c.pnl1 = Place(new QFrame(f), 8, 94, 190, 140);
    c.pnl1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    c.eject_after_burn = Place(Check(c.pnl1, QStringLiteral("Eject after burn"), true), 8, 6, 176, 18);
    c.cbb1 = Place(new QComboBox(c.pnl1), 8, 28, 174, 22);
    // Workflows.cpp turns currentIndex into file systems with FileSystemsFromIndex, so the order
    // of these four entries is part of that mapping; index 1 (Joliet) is the default.
    c.cbb1->addItems({QStringLiteral("ISO9660 file system"), QStringLiteral("JolietFileSystem"), QStringLiteral("UDF"),
                      QStringLiteral("Joilet/UDF")});
    c.cbb1->setCurrentIndex(1);
    c.finalize = Place(Check(c.pnl1, QStringLiteral("Finalize"), true), 8, 54, 176, 18);
    c.verify = Place(Check(c.pnl1, QStringLiteral("Verify after burn"), false), 8, 76, 176, 18);
    c.import = Place(Check(c.pnl1, QStringLiteral("Import the last session"), false), 8, 98, 176, 18);
    c.smartrefs = Place(Check(c.pnl1, QStringLiteral("Store identical files once"), false), 8, 120, 176, 18);

    c.Memo1 = Place(new QPlainTextEdit(f), 204, 94, 346, 140);
    c.Memo1->setReadOnly(true);
    c.Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    c.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.Memo1->setFont(mono);

    c.lbl2 = Place(new QLabel(QStringLiteral("Medium Info"), f), 8, 242, 436, 16);
    QFont underlined = c.lbl2->font();
    underlined.setUnderline(true);
    c.lbl2->setFont(underlined);
    c.lbl2->setCursor(Qt::PointingHandCursor);
    c.lbl2->setToolTip(QStringLiteral("Click to read the medium again"));
    c.btnAbortBurn = Place(Button(f, QStringLiteral("Abort Burn")), 450, 238, 100, 24);
    // Hidden until a write starts: StartBurnJob and Save as ISO show it, and the end-of-write
    // handlers hide it again.
    c.btnAbortBurn->hide();

    c.btnErase = Place(Button(f, QStringLiteral("Option")), 8, 266, 90, 25);
    c.btnErase->setEnabled(false);
    c.btnErase->setContextMenuPolicy(Qt::CustomContextMenu);
    c.btn3 = Place(Button(f, QStringLiteral("Eject")), 104, 266, 90, 25);
    c.btn4 = Place(Button(f, QStringLiteral("&Close")), 354, 266, 90, 25);
    c.btnBurnOption = Place(Button(f, QStringLiteral("&Burn Option")), 450, 266, 100, 25);
    c.btnBurnOption->setEnabled(false);

    // lblsize carries UpdateProgress's "done/total MB" text and lblstatus carries the status name.
    // dbs and scs are set only while writing or closing a track; pbWriteSpeed is also set while
    // verifying.
    c.lblsize = Place(new QLabel(QStringLiteral("status"), f), 8, 293, 542, 16);
    c.pb = Place(Bar(f, QStringLiteral("Progress")), 8, 311, 254, 16);
    c.lblstatus = Place(new QLabel(QStringLiteral("status"), f), 268, 311, 156, 16);
    c.dbs = Place(Bar(f, QStringLiteral("Drive buffer")), 430, 311, 36, 16);
    c.scs = Place(Bar(f, QStringLiteral("Cache")), 472, 311, 36, 16);
    c.pbWriteSpeed = Place(Bar(f, QStringLiteral("Speed")), 514, 311, 36, 16);

    // The menu is parented to the form, so it and the actions it owns are deleted with the window.
    c.pm1 = new QMenu(f);
    c.QuickErase1 = c.pm1->addAction(QStringLiteral("&Quick-Erase"));
    c.Full = c.pm1->addAction(QStringLiteral("&Full-Erase"));
    c.pm1->addSeparator();
    c.MakeBootable1 = c.pm1->addAction(QStringLiteral("&Make Bootable"));
    c.pm1->addSeparator();
    c.Addtocontextmenu1 = c.pm1->addAction(QStringLiteral("&Add to contextmenu"));
    c.RemovefromContextmenu1 = c.pm1->addAction(QStringLiteral("&Remove from Contextmenu"));

    c.pm2 = new QMenu(f);
    c.Burn1 = c.pm2->addAction(QStringLiteral("Start &Burn"));
    c.pm2->addSeparator();
    c.BurnVideoDVD1 = c.pm2->addAction(QStringLiteral("Burn &VideoDVD"));
    c.pm2->addSeparator();
    c.BurnISO1 = c.pm2->addAction(QStringLiteral("B&urn ISO"));
    c.SaveasISO1 = c.pm2->addAction(QStringLiteral("&Save as ISO"));

    // Each timer gets a one-second interval but is not started here; erasetimer, for one, moves pb
    // by EraseStep on each tick, between 0 and 100, while an erase runs.
    const auto timer = [f] {
        auto* t = new QTimer(f);
        t->setInterval(1000);
        return t;
    };
    c.erasetimer = timer();
    c.tmrwrite = timer();
    c.veri_warte = timer();

    // Object names as the code names the controls: the skin and tests address them by these.
    const std::pair<QObject*, const char*> names[] = {
        {c.Label1, "Label1"}, {c.cbDrives, "cbDrives"}, {c.cbSpeed, "cbSpeed"}, {c.btn1, "btn1"},
        {c.lbl1, "lbl1"}, {c.folder, "folder"}, {c.btn2, "btn2"}, {c.btn5, "btn5"}, {c.edt1, "edt1"},
        {c.foldersize, "foldersize"}, {c.pnl1, "pnl1"}, {c.eject_after_burn, "eject_after_burn"}, {c.cbb1, "cbb1"},
        {c.finalize, "finalize"}, {c.verify, "verify"}, {c.import, "import"}, {c.smartrefs, "smartrefs"}, {c.Memo1, "Memo1"}, {c.lbl2, "lbl2"},
        {c.btnAbortBurn, "btnAbortBurn"}, {c.btnErase, "btnErase"}, {c.btn3, "btn3"}, {c.btn4, "btn4"},
        {c.btnBurnOption, "btnBurnOption"}, {c.lblsize, "lblsize"}, {c.pb, "pb"}, {c.lblstatus, "lblstatus"},
        {c.dbs, "dbs"}, {c.scs, "scs"}, {c.pbWriteSpeed, "pbWriteSpeed"}, {c.pm1, "pm1"}, {c.pm2, "pm2"},
        {c.erasetimer, "erasetimer"}, {c.tmrwrite, "tmrwrite"}, {c.veri_warte, "veri_warte"},
    };
    // fromLatin1 is enough because every name is a plain ASCII literal; a control left out of the
    // table keeps an empty object name.
    for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
}

}  // namespace kav::app
