#pragma once
// The hidden form that carries the program's own message texts 0 .. 28 so
// they live beside the other stored texts; it is never shown.

#include <QWidget>

#include <memory>

namespace Ui {
class TDlgForm;
}

class TDlgForm : public QWidget
{
    Q_OBJECT
public:
    explicit TDlgForm(QWidget *AOwner = nullptr);
    ~TDlgForm() override;

    // Text of item nIx of MessageStrings, empty outside the list.
    QString MessageString(int nIx) const;
    int MessageCount() const;

protected:
    // Registers the ids 0 .. (item count - 1) once the form is loaded, and
    // translates the texts from MsgFirstTranslated on.
    void Loaded();

private:
    std::unique_ptr<Ui::TDlgForm> ui;
};

// The program's instance; the program entry creates it after the main window.
// Until then the ids 0 .. 28 give empty text.
extern TDlgForm *DlgForm;

// Ids 0 .. 12 stay in the design language; the texts added after them tell
// of failures the user has to act on and follow the glossary as any form does.
constexpr int MsgFirstTranslated = 13;

// Id of the text telling that the user's settings could not be stored.
constexpr int MsgSettingsNotStored = 13;

// Ids of the texts of an uninstall that could not remove everything: the
// menu entries left (in the folders $1), the uninstall entry left (in the
// settings files $1), the program file $1 not deleted although the rest is
// gone, and the program file $1 kept because something else is left.
constexpr int MsgMenuEntriesLeft = 14;
constexpr int MsgUninstallEntryLeft = 15;
constexpr int MsgProgramFileLeft = 16;
constexpr int MsgProgramFileKept = 17;

// Ids of the texts that say why the settings could not be saved: others may
// write into the folder $1 (its mode, owner and group $2); the folder $1
// belongs to the user $2; the folder $1 cannot be written ($2 the system's
// words); the disk holding $1 is full.
constexpr int MsgSettingsFolderShared = 18;
constexpr int MsgSettingsFolderNotYours = 19;
constexpr int MsgSettingsFolderNotWritable = 20;
constexpr int MsgSettingsDiskFull = 21;

// Id of the text telling that the settings file $1 was damaged, kept as $2,
// and that the defaults are used.
constexpr int MsgSettingsFileDamaged = 22;

// Id of the text refusing an uninstall by a user other than root while the
// program is installed for all users ($1: the program's path).
constexpr int MsgInstalledForAllUsers = 23;
// Id of the text telling that no private folder for temporary files can be
// had, and why ($1).
constexpr int MsgNoPrivateFolder = 24;

// Ids of the texts telling that a file was not the user's alone ($2: its
// mode, number of names, owner and group): the settings file $1, kept as $3
// and not read; a lock file $1, replaced.
constexpr int MsgSettingsFileForeign = 25;
constexpr int MsgLockFileForeign = 26;
// Ids of the texts telling that the lock file $1 ($2) of the user's was
// locked by other accounts alone ($3: their names; in the second, none could
// be told), and was replaced.
constexpr int MsgLockFileHeldByOthers = 27;
constexpr int MsgLockFileHeldByOthersUnnamed = 28;

// Callers that store the user's choices pass whether that worked. The first
// failure of a session is shown as a warning over pParent, naming the
// settings file and why it could not be saved; later ones are not, so the
// user is told once and carries on.
void NoteSettingsStored(bool bStored, QObject *pParent);
// Lets the next failure be shown again, as at the start of a session.
void ResetSettingsStoredNote();

// At start: when the user's settings file is damaged, keeps it aside and
// tells the user so over pParent, naming the file and the copy.
void NoteDamagedSettings(QObject *pParent);

// At start: tells the user over pParent, in one warning, of each settings or
// lock file found not to be the user's alone and what was done with it.
void NoteForeignFiles(QObject *pParent);
