// The exit statuses of vyros-run that are not the guest's own; vyros-play
// gives the same ones for the same ends.
#pragma once

namespace vyros {

constexpr int kExitFault = 134;
constexpr int kExitBadImage = 126;
constexpr int kExitOutputFailed = 74;  // the run ended but a requested file was not written

}  // namespace vyros
