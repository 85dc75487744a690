#pragma once

#include <array>
#include <cstdint>

/// The line written when a console statement fails: "Runtime error NNN at XXXXXXXX" and a line
/// end, where NNN is the error number and XXXXXXXX names the failed statement.
using ErrorReport = std::array<char, 31>;

/// The error number for a system's error code: its low 8 bits, as 1 to 255, since a failure must
/// never look like success.
int ErrorNumber(int errorCode);

/// The report line for `errorNumber` (0 to 999) and the statement's code.
ErrorReport FormatErrorReport(int errorNumber, std::uint32_t statementCode);
