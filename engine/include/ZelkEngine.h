/* ZelkEngine: the exported interface of the download engine, usable from C and C++. */
#ifndef ZELK_ENGINE_H
#define ZELK_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
