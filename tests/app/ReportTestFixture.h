#pragma once
// The main window for the report tests (see WindowTestFixture.h), with the
// runtime folder, where the report is written, in a temporary folder of the
// test, the unit table anew, the redizazmetric chart, and the report opener
// the test gives; the earlier opener is put back at the end.

#include "air/SI_Units.h"
#include "app/Report.h"
#include "app/WindowTestFixture.h"
#include "chart/RedizazGraph.h"
#include "common/EnvGuard.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <utility>

namespace windowtest {

template <class Base = ::testing::Test> class ReportFixture : public Fixture<Base>
{
protected:
    // opener empty: the real opener; decimalPoint as for Fixture.
    ReportFixture(CTReportFile::TOpener opener, bool decimalPoint)
        : Fixture<Base>(decimalPoint), m_opener(std::move(opener))
    {}

    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        m_xdg.emplace("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        Fixture<Base>::SetUp();
        if (this->HasFatalFailure())
            return;
        TU_Form::CleanupUnits();
        TU_Form::InitializeUnits();
        DiagramType = true;
        m_previousOpener = CTReportFile::SetOpener(m_opener);
    }

    void TearDown() override
    {
        CTReportFile::SetOpener(m_previousOpener);
        Fixture<Base>::TearDown();
        m_xdg.reset();
    }

    // A later start of the installed program: no first-start dialogs.
    TDlgDiagram &Start()
    {
        this->ShowLaterStart();
        QApplication::processEvents();
        EXPECT_TRUE(this->m_window->IsSetUp());
        return *this->m_window;
    }

    static QByteArray ReadAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_runtime;
    std::optional<EnvGuard> m_xdg;

private:
    CTReportFile::TOpener m_opener;
    CTReportFile::TOpener m_previousOpener;
};

} // namespace windowtest
