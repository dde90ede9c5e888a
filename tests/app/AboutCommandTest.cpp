/*
 * Tests that the diagram window's About command and its license command open modal dialogs with
 * the expected content. The fixture stores settings in a temporary directory, makes a message
 * dialog when no global one exists, rebuilds the unit table, and gives the about box a URL opener
 * that only reports success. AnswerModal watches for the dialog while the command blocks, reads
 * it, then presses OK so the command returns.
 */
#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/WindowTestFixture.h"
#include "dialogs/MsgMan.h"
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

#include <functional>
#include <memory>

namespace {

class AboutCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        windowtest::StoreSettingsIn(m_dir);
        // Only made when no global DlgForm exists; the fixture owns it and frees it in TearDown.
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
        windowtest::StoreSettingsAsUsual();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TDlgForm> m_messages;
};

} // namespace

// Closes each modal window of the given class as it comes up and lets
// `inspect` read it first; returns how many it closed.
template <class Dlg>
int AnswerModal(const std::function<void()> &run, const std::function<void(Dlg *)> &inspect)
{
    int seen = 0;
    QTimer poll;
    // Runs every 10 ms inside the modal loop that run() enters.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *w = qobject_cast<Dlg *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible() || w->property("answeredByTest").toBool())
            return;
        // Marks the dialog so that, if it is still visible on the next tick, it is not read or
        // counted a second time.
        w->setProperty("answeredByTest", true);
        ++seen;
        inspect(w);
        // Closing the dialog ends its modal loop, which lets run() return.
        static_cast<QWidget *>(w)->findChild<QPushButton *>("Btn_OK")->click();
    });
    poll.start(10);
    run();
    poll.stop();
    return seen;
}

TEST_F(AboutCommandTest, AboutShowsTheProgramWithItsDataVersion)
{
    TDlgDiagram window;
    ASSERT_TRUE(window.Form()->ACH_About->isEnabled());

    QString productName, dataVersion;
    bool hasDisclaimerButton = false;
    const int shown = AnswerModal<TFrm_AboutBox>([&] { window.Form()->ACH_About->trigger(); },
                                                 [&](TFrm_AboutBox *about) {
        productName = about->findChild<QPlainTextEdit *>("Lbl_ProductName")->toPlainText();
        dataVersion = about->findChild<QLabel *>("Lbl_VersionAndConfig")->text();
        auto *b = about->findChild<QPushButton *>("Btn_License");
        hasDisclaimerButton = b && !b->isHidden();
    });

    EXPECT_EQ(shown, 1);
    EXPECT_EQ(productName, "Nimbrel Program");
    // No device database and the default configuration: a single blank.
    EXPECT_EQ(dataVersion, " ");
    EXPECT_TRUE(hasDisclaimerButton);
}

TEST_F(AboutCommandTest, DisclaimerCommandShowsTheFreeSoftwareDisclaimerOverItsSender)
{
    TDlgDiagram window;
    QWidget sender;
    QWidget *licenseParent = nullptr;
    QString disclaimerText;
    const int shown = AnswerModal<TFrm_License>([&] { window.ShowLicenseAgreement(&sender); },
                                                [&](TFrm_License *license) {
        licenseParent = license->parentWidget();
        disclaimerText = license->findChild<QTextEdit *>("RE_License")->toPlainText();
    });

    EXPECT_EQ(shown, 1);
    // The dialog is parented to the widget that was passed in, not to the main window.
    EXPECT_EQ(licenseParent, &sender);
    EXPECT_TRUE(disclaimerText.startsWith("Free Software Disclaimer"));
}
