/*
 * Defines the one shared hook table, whose GET slot starts empty.
 */
#include "platform/http_client.h"

HttpHooks httpHooks;
