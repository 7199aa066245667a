/*
 * Builds the drive-information dialog by hand at fixed pixel positions. A sunken title label runs
 * across the top. Below it, a panel of caption labels on the left is overwritten by the main
 * window with the drive's details, and a READ / WRITE panel holds one row per kCapabilityRows
 * entry with display-only check boxes. Place sets a widget's geometry and returns it, so creating
 * and positioning fit in one expression. Every widget is parented to the dialog or one of its
 * panels, so Qt deletes them with it.
 */
#include "app/DriveInfoDialog.h"

#include <QFontDatabase>

namespace kav::app {

namespace {

template <typename W>
W* Place(W* widget, int x, int y, int width, int height)
{
    widget->setGeometry(x, y, width, height);
    return widget;
}

// The table only shows: its boxes take neither clicks nor focus.
QCheckBox* DisplayBox(QWidget* parent)
{
    auto* box = new QCheckBox(parent);
    // setChecked still works on such a box, which is how the main window fills the table.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

}  // namespace

Tdrive_infos::Tdrive_infos(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Drive information"));
    // The fixed size matches the fixed positions below; the title and the OK button are placed
    // from kDriveInfoWidth.
    setFixedSize(kDriveInfoWidth, kDriveInfoHeight);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    setFont(font);

    Panel1 = Place(new QLabel(QStringLiteral("Drive information"), this), 0, 0, kDriveInfoWidth, 41);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAlignment(Qt::AlignCenter);
    QFont header = font;
    header.setPointSize(11);
    header.setBold(true);
    Panel1->setFont(header);

    Panel2 = Place(new QFrame(this), 8, 49, kDriveInfoWidth - 16, 402);
    Panel2->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Each caption label is 230 pixels wide at the left of Panel2 and wraps; Label1 gets 34 pixels
    // of height, room for two lines, and the others get 18.
    const auto label = [this](const QString& caption, int y, int height = 18) {
        auto* l = Place(new QLabel(caption, Panel2), 8, y, 230, height);
        l->setWordWrap(true);
        return l;
    };
    Label1 = label(QStringLiteral("Device:"), 10, 34);
    Label13 = label(QStringLiteral("Drive - Letter:"), 50);
    firmware = label(QStringLiteral("Firmware:"), 72);
    Label2 = label(QStringLiteral("Burn-Proof"), 94);
    Label3 = label(QStringLiteral("Max Read Speed"), 116);
    Label4 = label(QStringLiteral("Max Write Speed:"), 138);
    lbl1 = label(QStringLiteral("lbl1"), 160);
    Label14 = label(QString(), 182);

    Panel3 = Place(new QFrame(Panel2), 244, 8, 155, 386);
    Panel3->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* title = Place(new QLabel(QStringLiteral("READ / WRITE"), Panel3), 8, 6, 139, 18);
    QFont bold = font;
    bold.setBold(true);
    title->setFont(bold);
    for (std::size_t row = 0; row < kCapabilityRows.size(); ++row) {
        // Rows are 25 pixels apart starting at y 30, so row 3 sits at 30 + 3 x 25 = 105.
        const int y = 30 + int(row) * 25;
        Place(new QLabel(QString::fromLatin1(kCapabilityRows[row].Caption), Panel3), 8, y, 80, 18);
        // A row whose Read or Write capability is zero gets no box on that side, and its array
        // slot stays null; btn1Click checks for null before filling a slot.
        if (kCapabilityRows[row].Read) ReadBoxes[row] = Place(DisplayBox(Panel3), 94, y, 20, 18);
        if (kCapabilityRows[row].Write) WriteBoxes[row] = Place(DisplayBox(Panel3), 124, y, 20, 18);
    }

    // (423 - 80) / 2 = 171 centres the 80-pixel button.
    Button1 = Place(new QPushButton(QStringLiteral("OK"), this), (kDriveInfoWidth - 80) / 2, 462, 80, 26);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &Tdrive_infos::Button1Click);
}

void Tdrive_infos::Button1Click() { accept(); }

}  // namespace kav::app
