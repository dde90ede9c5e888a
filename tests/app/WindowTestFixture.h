#pragma once
// What the tests that drive the main window set up around it: the settings
// store (user and system) in a temporary folder of the test, '.' as the
// decimal separator, the program's resources, the message texts and a later
// start of the window (see StartupTestUtil.h); and a reader of the message
// boxes. A test's own SetUp calls the fixture's first and returns on a fatal
// failure; its own TearDown calls the fixture's after putting back what it
// set itself.

#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/StartupTestUtil.h"
#include "common/MessageBoxReader.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The logo lives in the program's resources; a test binary must pull them in
// explicitly (outside any namespace).
inline void InitWindowTestResources() { Q_INIT_RESOURCE(nimbrel); }

namespace windowtest {

// The settings store, user and system, in the folders "user" and "system"
// of dir.
inline void StoreSettingsIn(const QTemporaryDir &dir)
{
    platform::Registry::setUserConfigDir(dir.path() + QStringLiteral("/user"));
    platform::Registry::setSystemConfigDir(dir.path() + QStringLiteral("/system"));
}

// The store's usual folders again.
inline void StoreSettingsAsUsual()
{
    platform::Registry::setUserConfigDir(QString());
    platform::Registry::setSystemConfigDir(QString());
}

using ::MessageBoxReader;

// Base: ::testing::Test, or TestWithParam for a parameterised test.
template <class Base = ::testing::Test> class Fixture : public Base
{
protected:
    // decimalPoint false: the number fields keep the locale's separator.
    explicit Fixture(bool decimalPoint = true) : m_decimalPoint(decimalPoint) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        StoreSettingsIn(m_dir);
        if (m_decimalPoint)
            TBaseMsg::SetDecimalSeparatorOverride(QLatin1Char('.'));
        InitWindowTestResources();
        if (!DlgForm)
            m_messages = std::make_unique<TDlgForm>(); // message texts 0 .. 12, the disclaimer among them
    }

    void TearDown() override
    {
        m_window.reset();
        m_later.reset();
        m_messages.reset();
        TU_Form::CleanupUnits();
        if (m_decimalPoint)
            TBaseMsg::SetDecimalSeparatorOverride(std::nullopt);
        StoreSettingsAsUsual();
    }

    // Shows the window of a later start of the installed program, which
    // brings no first-start dialogs.
    void ShowLaterStart()
    {
        // A LaterStart's end undoes what the next one sets: the old one goes first.
        m_later.reset();
        m_later = std::make_unique<startuptest::LaterStart>();
        m_window = std::make_unique<TDlgDiagram>();
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TDlgForm> m_messages;
    std::unique_ptr<startuptest::LaterStart> m_later;
    std::unique_ptr<TDlgDiagram> m_window;

private:
    bool m_decimalPoint;
};

} // namespace windowtest
