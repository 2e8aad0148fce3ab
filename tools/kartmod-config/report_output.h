// The two forms of a ConfigReport: text for players, JSON for scripts.
#pragma once

#include <string>

#include "config_report.h"

std::string RenderText(const ConfigReport& report);
std::string RenderJson(const ConfigReport& report);
