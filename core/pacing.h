// The line the printer speaks: its rate and frame, and the protocol's
// pacing. Plain values, below everything that sends or reckons with them
// (the ports, the transfer, the latency hint).
#ifndef KESTRUP_CORE_PACING_H
#define KESTRUP_CORE_PACING_H

namespace kestrup::core {

inline constexpr int bdrate = 2400;
inline constexpr char mode[] = "8N1";

// A one-second pause after this many bytes lets the printer catch up.
inline constexpr int bytes_por_rajada = 256;
// Seconds the printer gets after the EOT before the line drops.
inline constexpr unsigned espera_final = 5;

}  // namespace kestrup::core

#endif
