// What the window tests share: a throw-away virtual drive home per test, the virtual drive's
// tool run as another process, and a main window whose dialogs are answered by the test.
#pragma once

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/MainWindow.h"

namespace kav::app::test {

// A vdrive home of its own: the drive library reads it each time a window's component loads
// the library. No real drive takes part.
class TVirtualHome {
public:
    TVirtualHome()
    {
        qputenv("KAVRELLO_VDRIVE_HOME", Dir.path().toLocal8Bit());
        qputenv("KAVRELLO_VDRIVE_BUSY_MS", "30");
        qputenv("KAVRELLO_DRIVE_MAP", "");
    }
    QString Path() const { return Dir.path(); }

    // kavrello-vdrive with these arguments; true when it succeeded.
    bool Tool(const QStringList& arguments) const
    {
        QProcess tool;
        tool.start(QStringLiteral(KAVRELLO_BIN_DIR "/kavrello-vdrive"),
                   QStringList{QStringLiteral("--home"), Dir.path()} + arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            qWarning() << "kavrello-vdrive" << arguments << tool.readAllStandardError();
            return false;
        }
        return true;
    }
    bool Insert(const QString& medium, const QStringList& more = {}) const
    {
        return Tool({QStringLiteral("remove")}) &&
               Tool(QStringList{QStringLiteral("insert"), QStringLiteral("--medium"), medium} + more);
    }

private:
    QTemporaryDir Dir{QDir::tempPath() + QStringLiteral("/kavrello-app-test-XXXXXX")};
};

// What the window asked of the user.
struct TUserAnswers {
    QString Folder;             // the folder-browse dialog's answer ("" = cancelled)
    QStringList Messages;       // message boxes shown
    int ModalShown = 0;         // dialogs shown modally
    QStringList FolderTitles;   // titles of the folder-browse dialogs
    QStringList Notices;        // boxes with an icon: "information: ..." or "error: ..."
    QString OpenFile;           // the file-open dialog's answer ("" = cancelled)
    QStringList OpenFilters;    // the filters it was shown with
    QString SaveFile;           // the save dialog's answer ("" = cancelled)
    QStringList Questions;      // Yes/No questions asked
    bool SayYes = false;        // their answer
    // Component calls the window is given (unset: not offered).
    decltype(TfrmMainSeams::ImportSession) ImportSession;
    decltype(TfrmMainSeams::BurnISOImage) BurnISOImage;
};

inline std::unique_ptr<TfrmMain> MakeWindow(TUserAnswers& answers, QStringList arguments = {},
                                            QString programFolder = QStringLiteral(KAVRELLO_BIN_DIR),
                                            bool watchDevices = false)
{
    TfrmMainOptions options;
    options.ProgramFolder = std::move(programFolder);
    options.Arguments = std::move(arguments);
    options.WatchDevices = watchDevices;
    options.Seams.ChooseFolder = [&answers](QWidget*, const QString& title) {
        answers.FolderTitles << title;
        return answers.Folder;
    };
    options.Seams.ShowMessage = [&answers](QWidget*, const QString& text) { answers.Messages << text; };
    options.Seams.ShowModal = [&answers](QDialog&) { ++answers.ModalShown; };
    options.Seams.AskYesNo = [&answers](QWidget*, const QString& text) {
        answers.Questions << text;
        return answers.SayYes;
    };
    options.Seams.ShowNotice = [&answers](QWidget*, const QString& text, bool error) {
        answers.Notices << (error ? QStringLiteral("error: ") : QStringLiteral("information: ")) + text;
    };
    options.Seams.ChooseOpenFile = [&answers](QWidget*, const QString& filter) {
        answers.OpenFilters << filter;
        return answers.OpenFile;
    };
    options.Seams.ChooseSaveFile = [&answers](QWidget*) { return answers.SaveFile; };
    options.Seams.ImportSession = answers.ImportSession;
    options.Seams.BurnISOImage = answers.BurnISOImage;
    return std::make_unique<TfrmMain>(std::move(options));
}

inline QStringList Lines(const QPlainTextEdit* memo)
{
    return memo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline void UseEnglishNumbers() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

}  // namespace kav::app::test
