#pragma once

// The operating system as a value, so rules for every system can be exercised on any system.
enum class Os { Windows, MacOs, Linux, Other };

Os current_os();
