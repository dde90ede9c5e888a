#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"
#include "service/FrmAbout.h"
#include "service/FrmLicense.h"

#include "ui_Diagram.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class AboutCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        platform::Registry::setUserConfigDir(m_dir.path() + QStringLiteral("/user"));
        platform::Registry::setSystemConfigDir(m_dir.path() + QStringLiteral("/system"));
        if (!DlgForm)
            m_messages = std::make_unique<TDlgForm>();
        TU_Form::CleanupUnits();
        TU_Form::InitializeUnits();
        TFrm_AboutBox::SetUrlOpener([](const QUrl &, QWidget *) { return true; });
    }
    void TearDown() override
    {
        TFrm_AboutBox::SetUrlOpener({});
        m_messages.reset();
        TU_Form::CleanupUnits();
        platform::Registry::setUserConfigDir(QString());
        platform::Registry::setSystemConfigDir(QString());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TDlgForm> m_messages;
};

} // namespace

TEST_F(AboutCommandTest, AboutShowsTheProgramAndItsDisclaimerButtonTheFreeSoftwareDisclaimer)
{
    TDlgDiagram window;
    ASSERT_TRUE(window.Form()->ACH_About->isEnabled());

    QPointer<TFrm_AboutBox> about;
    QPointer<TFrm_License> license;
    QWidget *licenseParent = nullptr;
    QString productName, dataVersion, disclaimerText;
    // Answers the modal windows as they come: the About box, then the
    // disclaimer over it; the disclaimer is closed, then the About box.
    QTimer poll;
    int step = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (step == 0 && (about = qobject_cast<TFrm_AboutBox *>(w))) {
            step = 1;
            productName = about->findChild<QPlainTextEdit *>("Lbl_ProductName")->toPlainText();
            dataVersion = about->findChild<QLabel *>("Lbl_VersionAndConfig")->text();
            // The disclaimer runs modally: click outside this timer's slot,
            // which cannot fire again while it runs.
            QPushButton *b = about->findChild<QPushButton *>("Btn_License");
            QTimer::singleShot(0, b, [b] { b->click(); });
        } else if (step == 1 && (license = qobject_cast<TFrm_License *>(w))) {
            step = 2;
            licenseParent = license->parentWidget();
            disclaimerText = license->findChild<QTextEdit *>("RE_License")->toPlainText();
            license->findChild<QPushButton *>("Btn_OK")->click();
        } else if (step == 2 && w == about) {
            step = 3;
            about->findChild<QPushButton *>("Btn_OK")->click();
        }
    });
    poll.start(10);
    window.Form()->ACH_About->trigger();
    poll.stop();

    EXPECT_EQ(step, 3);
    EXPECT_EQ(productName, "Nimbrel Program");
    // No device database and the default configuration: a single blank.
    EXPECT_EQ(dataVersion, " ");
    EXPECT_EQ(licenseParent, about.data());
    EXPECT_TRUE(disclaimerText.startsWith("Free Software Disclaimer"));
}
