#include "tests/core/serial/channel_stand_ins.inc"
