#include "library/audition_player.h"

AuditionPlayer auditionPlayer;
