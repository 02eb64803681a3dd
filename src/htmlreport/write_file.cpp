/*
 * Renders the whole page into memory, then passes its bytes to writeWholeFile. The caller's error
 * string is set only on failure, with the path before the reason.
 */
#include "htmlreport/html_report.h"

#include "safewrite/safe_write.h"

namespace velmorin::htmlreport {

bool writeReport(const std::filesystem::path& path, const Report& report, std::string& error)
{
    const std::string page = renderReport(report);
    const WriteResult written =
        writeWholeFile(path.string(), std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    if (written.ok())
        return true;
    error = path.string() + ": cannot write: " + written.reason;
    return false;
}

} // namespace velmorin::htmlreport
