#pragma once

#include "platform/http_client.h"

// libcurl implementation of the HTTP client. Without a body the request is a GET; with one it
// is a POST of JSON. connectTimeoutMs bounds name resolution, connecting and sending;
// receiveTimeoutMs bounds the wait for the answer, so a call blocks for at most their sum.
HttpResponse HttpRequest(const char* url, const char* body, long connectTimeoutMs, long receiveTimeoutMs);

// GET with the standard time-outs (5 s to connect, 10 s to receive): the GET slot of httpHooks.
HttpResponse HttpGet(const char* url);
