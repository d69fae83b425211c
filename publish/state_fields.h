/*
 * Ties places in the raw status record to the keys, units and display names they are published
 * under. A reader adds a row's offset to the start of a record and lets the row's kind decide how
 * many bytes to read and how to write them. For the unit state, the number read then indexes
 * kUnitStateNames. Offsets come from the struct itself and follow it when a member moves, but each
 * row's kind has to be matched to its member's width by hand.
 */
#pragma once

#include <cstddef>

#include "orvo_freshair_data.h"

// The record's fields as the published state names them (ASCII keys, in
// engineering units) and as Home Assistant shows them: one row a field, in
// the order of the unit's status report.
struct StateField {
    // The JSON writer reads Tenths, Hundredths and UnitState as 16-bit words, and Running and
    // Alarm as one byte where anything but 0 is true. A raw 235 is 23.5 as Tenths and 2.35 as
    // Hundredths. A new kind needs its own case in AppendField, or its value comes out as null.
    enum Kind { Tenths, Hundredths, UnitState, Running, Alarm };
    const char* key;
    std::size_t offset;  // into OrvoFreshAir_Data_t
    Kind kind;
    const char* name;          // the entity's name
    const char* device_class;  // nullptr: none
    const char* unit;          // unit of measurement; nullptr: none
    const char* state_class;   // nullptr: none
};

// Offsets count bytes, so AT(outputs) + 3 is the fourth byte of the outputs, matching the single
// byte read for a Running row.
#define AT(f) offsetof(OrvoFreshAir_Data_t, f)

// Row order is also the order of the keys in the published JSON. Keys are written there without
// escaping, so they must hold no quote, backslash or control character. Running covers fans and
// the pump as well as valves and dampers; device_class alone tells "running" from "opening". Being
// read as 16-bit words, Tenths rows end at 6553.5 and Hundredths rows at 655.35.
inline constexpr StateField kStateFields[] = {
    /* key                      field               kind                 name                       class          unit   state class */
    {"indoor_temperature",      AT(indoor_temp),    StateField::Tenths,     "Indoor temperature",    "temperature", "°C",  "measurement"},
    {"indoor_humidity",         AT(indoor_humi),    StateField::Tenths,     "Indoor humidity",       "humidity",    "%",   "measurement"},
    {"fresh_air_temperature",   AT(fresh_temp),     StateField::Tenths,     "Fresh-air temperature", "temperature", "°C",  "measurement"},
    {"mixed_air_temperature",   AT(mixed_temp),     StateField::Tenths,     "Mixed-air temperature", "temperature", "°C",  "measurement"},
    {"energy_total",            AT(energy_total),   StateField::Hundredths, "Energy",                "energy",      "kWh", "total_increasing"},
    {"temperature_set_point",   AT(temp_set),       StateField::Tenths,     "Temperature set point", "temperature", "°C",  nullptr},
    {"humidity_set_point",      AT(humi_set),       StateField::Tenths,     "Humidity set point",    "humidity",    "%",   nullptr},
    {"unit_state",              AT(unit_state),     StateField::UnitState,  "Unit state",            "enum",        nullptr, nullptr},
    {"supply_fan",              AT(outputs) + 0,    StateField::Running,    "Supply fan",            "running",     nullptr, nullptr},
    {"exhaust_fan",             AT(outputs) + 1,    StateField::Running,    "Exhaust fan",           "running",     nullptr, nullptr},
    {"inlet_valve",             AT(outputs) + 2,    StateField::Running,    "Inlet valve",           "opening",     nullptr, nullptr},
    {"drain_valve",             AT(outputs) + 3,    StateField::Running,    "Drain valve",           "opening",     nullptr, nullptr},
    {"air_conditioning",        AT(outputs) + 4,    StateField::Running,    "Air conditioning",      "running",     nullptr, nullptr},
    {"humidifier_pump",         AT(outputs) + 5,    StateField::Running,    "Humidifier pump",       "running",     nullptr, nullptr},
    {"fresh_air_damper_1",      AT(outputs) + 6,    StateField::Running,    "Fresh-air damper 1",    "opening",     nullptr, nullptr},
    {"fresh_air_damper_2",      AT(outputs) + 7,    StateField::Running,    "Fresh-air damper 2",    "opening",     nullptr, nullptr},
    {"return_air_damper_1",     AT(outputs) + 8,    StateField::Running,    "Return-air damper 1",   "opening",     nullptr, nullptr},
    {"return_air_damper_2",     AT(outputs) + 9,    StateField::Running,    "Return-air damper 2",   "opening",     nullptr, nullptr},
    {"mixed_air_damper_1",      AT(outputs) + 10,   StateField::Running,    "Mixed-air damper 1",    "opening",     nullptr, nullptr},
    {"mixed_air_damper_2",      AT(outputs) + 11,   StateField::Running,    "Mixed-air damper 2",    "opening",     nullptr, nullptr},
    {"phase_sequence_alarm",    AT(phase_alarm),    StateField::Alarm,      "Phase-sequence protection", "problem", nullptr, nullptr},
    {"high_water_alarm",        AT(high_water_alarm), StateField::Alarm,    "High water level",      "problem",     nullptr, nullptr},
    {"low_water_alarm",         AT(low_water_alarm), StateField::Alarm,     "Low water level",       "problem",     nullptr, nullptr},
    {"leak_alarm",              AT(leak_alarm),     StateField::Alarm,      "Water leak",            "problem",     nullptr, nullptr},
    {"overflow_alarm",          AT(overflow_alarm), StateField::Alarm,      "Overflow water level",  "problem",     nullptr, nullptr},
};

#undef AT

// The unit state register's values by name, as the state gives them.
inline constexpr const char* kUnitStateNames[] = {"off", "on", "ventilation", "fault"};
