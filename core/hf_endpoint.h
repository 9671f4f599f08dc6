#pragma once

#include <QString>

// The Hugging Face web site: HF_ENDPOINT when set (mirrors use it, as the Hugging Face tools
// do), else the public site. No trailing slash.
QString hf_endpoint();
