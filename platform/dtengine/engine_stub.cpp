// Placeholder: every operation fails until the engine is built.
#include "platform/dtengine/dtengine.h"

extern "C" {
// status is written unconditionally, so callers must pass a valid pointer, here and in the other
// functions that take one.
void EngineStart(EngineStartInfo*, int16_t* status) { *status = -1; }
void EngineStop(int16_t* status) { *status = -1; }
void EngineSearch(EngineSearchJob*, int16_t* status) { *status = -1; }
void EngineIndex(EngineIndexJob*, int16_t* status) { *status = -1; }
void EngineGetOptions(EngineOptions*, int16_t* status) { *status = -1; }
void EngineSetOptions(EngineOptions*, int16_t* status) { *status = -1; }
void EngineExtractText(EngineExtractJob*, int16_t* status) { *status = -1; }
// 0 means no handle: EngineSearch stores results only for handles above 0.
int32_t EngineNewResults(int32_t, int32_t) { return 0; }
void EngineFreeResults(int32_t) {}
// Has no status argument, so the failure is the return value.
int32_t EnginePdfHighlight(int32_t, int32_t, int32_t) { return -1; }
void EngineHighlightFile(EngineHighlightJob*, int16_t* status) { *status = -1; }
}
