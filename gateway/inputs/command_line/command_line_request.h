#pragma once

#include <cstdio>

#include "commands/command_request.h"
#include "config/host_options.h"

// The command typed on the command line, as a request: for the unit of -a
// (the first listed; the configuration's first unit, or station 1), and
// the dev id too when --dev-id was typed.
CommandRequest CommandLineRequest(const HostOptions& options);

// What a command line prints of a result, wherever it ran: the line
// {"code":C,"result":R,"outcome":O} on `out` when it was sent, one line on
// standard error otherwise. The exit status: 0 when the unit acknowledged
// it, 1 when it failed or was not sent (or the result could not be
// written), 2 when it was refused as a usage error.
int PrintCommandResult(const CommandResult& result, std::FILE* out);
