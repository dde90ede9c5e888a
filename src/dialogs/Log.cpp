#include "dialogs/Log.h"

#include <exception>

// Failures are logged at debug level; from info up the category is on, so
// by default nothing is printed.
Q_LOGGING_CATEGORY(lcDialogs, "nimbrel.dialogs", QtInfoMsg)

QString CurrentExceptionText()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return QStringLiteral("no exception");
    try {
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}
