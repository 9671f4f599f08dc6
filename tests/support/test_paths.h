#pragma once

#include <QString>

// The source tree (for fixtures) and the Python interpreter that has the cryptography package.
QString source_dir();
QString shared_fixtures_dir();  // ../shared/fixtures beside the checkout, or tests/fixtures/shared
QString python_program();
