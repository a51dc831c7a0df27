#pragma once

#include <string>

// The program's one network client: a blocking HTTP(S) request on the calling thread.
// The rest of the program reaches it only through the GET slot of httpHooks, which the
// program entry fills at start-up; an empty slot means there is no HTTP client.

struct HttpResponse
{
    int status = 0;        // HTTP status; 0 when no response arrived or the body was refused
    std::string body;      // body bytes as received
    std::string error;     // empty on success, else one of the client's error texts
};

struct HttpHooks
{
    HttpResponse (*get)(const char* url) = nullptr;
};

extern HttpHooks httpHooks;

// Largest body the client accepts; one byte more gives "Response too large".
inline constexpr size_t HttpMaxBodyBytes = 1048576;
