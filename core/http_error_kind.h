#pragma once

#include "core/http_client.h"

// What a libcurl result code means to a caller: a time-out, a connection that could not be
// made (TLS failures included), or anything else. Shared by every libcurl user in core.
HttpError::Kind http_error_kind(int curl_code);
