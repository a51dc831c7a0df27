#include "app/http_client.h"

HttpHooks httpHooks;
