#pragma once

#include <cstdint>
#include <string>

#include <modbus/modbus.h>

#include "unit_map.h"

struct SimulationOptions {
    int station = 1;
    bool steady = false;  // values stay as served first (for tests)
    unit_map::Fault fault = unit_map::Fault::None;
    int fault_after = 0;  // requests answered normally before the fault
    int fault_count = 1;  // requests the fault affects; 0: all from then on
    int fault_station = 0;  // the one station with the fault; 0: every station
    int late_ms = unit_map::kDefaultLateMs;
    int idle_timeout_s = 60;  // TCP: a master silent this long is dropped
    int baud = 9600;          // RTU line settings
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
    bool verbose = false;     // each request on standard error
    bool name_station = false;  // log lines begin "unit N: " (several units on a line)
    int turnaround_ms = 5;      // RTU: from a request's last byte to the answer's first
    bool strict_framing = false;  // RTU: frames by silence alone, as a strict unit does
};

// One fresh-air unit (a station) on a Modbus line: the whole map of the
// unit, values that move from round to round, writes that take effect (and
// are logged on standard error), and the faults of unit_map::Fault on
// request. SimulatedLine carries its requests.
class SimulatedUnit {
public:
    explicit SimulatedUnit(const SimulationOptions& options);
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    int station() const { return options_.station; }
    // Answers one whole request ADU addressed to this unit (an RTU frame
    // with its CRC, or a TCP one with its MBAP header) through `ctx`; the
    // bytes of the answer sent, 0 when there was none. A write's log line
    // is appended to `log`, for the line to say once the answer has left
    // (SayUnitLog): a master that reads the log never finds a write there
    // that the unit has not yet confirmed to it.
    int ServeOne(modbus_t* ctx, const std::uint8_t* query, int length, std::string& log);

private:
    void Drift();
    void LogWrite(const std::uint8_t* pdu, int size, int refusal, std::string& log) const;
    bool FaultApplies();

    SimulationOptions options_;
    modbus_mapping_t* map_;
    long requests_ = 0;
    long rounds_ = 0;
};

// Says lines a unit has logged on standard error, at once.
void SayUnitLog(const std::string& log);

// Parses a fault name of unit_map::Fault ("silent", "exception", "late",
// "other-station", "wrong-echo", "none"); false for anything else.
bool ParseFault(const std::string& name, unit_map::Fault& fault);
