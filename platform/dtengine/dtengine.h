/* The text-retrieval engine: index runs, searches, text extraction and hit mark-up.
 *
 * A C interface of plain records. Every record starts with its own size: the caller
 * zero-fills it, sets structSize to sizeof the record and fills the fields it uses; a record
 * whose structSize is smaller than its struct is refused with status -1. Operations that
 * take a status pointer write 0 on success and -1 on failure there.
 *
 * Texts are NUL-terminated UTF-8 byte strings; paths are POSIX paths. Reports reach a job's
 * callback on the calling thread, during the call. One process may start the engine from
 * several places (the search extension, the filter, the publisher); each start is matched by
 * one stop. Calls that share nothing may run on different threads at once. */
#ifndef KAVRA_PLATFORM_DTENGINE_H
#define KAVRA_PLATFORM_DTENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DTENGINE_EXPORT __attribute__((visibility("default")))

/* ---- Reports ------------------------------------------------------------------------- */

/* Report codes. */
enum {
  ENGINE_REPORT_POLL = 1001,          /* search and index runs: a non-zero reply stops */
  ENGINE_REPORT_POLL_INDEX = 1002,    /* index runs: a second poll between documents */
  ENGINE_REPORT_FOUND = 2004,         /* a search retrieved a document (document) */
  ENGINE_REPORT_DOC_DONE = 3007,      /* A = documents done, B = words indexed so far */
  ENGINE_REPORT_RUN_START = 3010,     /* A = documents listed */
  ENGINE_REPORT_DOC_SKIPPED = 3011,   /* A = the document's number in the list, from 1 */
  ENGINE_REPORT_COMMITTING = 3012,
  ENGINE_REPORT_COMMITTED = 3013,
  ENGINE_REPORT_RUN_END = 3014        /* A = documents in the index */
};

/* A retrieved document, as a search reports it (code 2004). */
typedef struct EngineDocInfo {
  int32_t structSize;
  int32_t docId;        /* the engine's own number of the document */
  const char* path;     /* the indexed path */
  const char* title;    /* the title; the file name when the document has none */
  int32_t hitCount;     /* hits of the query in the document */
  int32_t score;        /* raw score, > 0 for a match */
} EngineDocInfo;

/* Progress of an index run (codes 3007 and 3010 to 3014). */
typedef struct EngineProgress {
  int32_t structSize;
  const char* path;     /* the document concerned (3007, 3011), else NULL */
  const char* reason;   /* 3011: why the document was skipped, e.g. "unreadable file" */
  int32_t valueA;       /* A of the report code's comment */
  int32_t valueB;       /* B of the report code's comment */
} EngineProgress;

typedef struct EngineReport {
  int32_t structSize;
  const EngineDocInfo* document;    /* code 2004 */
  void* callbackContext;            /* the job's callbackContext */
  const EngineProgress* progress;   /* codes 3007 and 3010 to 3014 */
  int32_t reply;                    /* polls: the callback may set it; non-zero stops */
  int32_t code;
} EngineReport;

/* A callback's non-zero result, like a non-zero reply, stops a run at its next poll. */
typedef int32_t (*EngineReportCallback)(EngineReport* report);

/* ---- Start and stop ------------------------------------------------------------------ */

typedef struct EngineStartInfo {
  int32_t structSize;
  int32_t reserved;
  char privateDir[4096];  /* the caller's work folder: PDF hit copies and temporary files */
  char homeDir[4096];     /* the folder of the engine's caller (informational) */
} EngineStartInfo;

DTENGINE_EXPORT void EngineStart(EngineStartInfo* info, int16_t* status);
DTENGINE_EXPORT void EngineStop(int16_t* status);

/* The engine's version and the index library's under it, e.g. "0.1 (Xapian 1.4.22)", for the
 * programs' --version. Needs no start; the text is the engine's and never changes. */
DTENGINE_EXPORT const char* EngineVersion(void);

/* ---- Options ------------------------------------------------------------------------- */

/* Process-wide options; EngineSetOptions takes effect for later index runs. */
typedef struct EngineOptions {
  int32_t structSize;
  int32_t binaryFiles;    /* 3: skip files that are neither text nor a known format */
  int32_t hyphens;        /* 3: a hyphen separates words */
  int32_t indexNumbers;   /* 1: words made only of digits are indexed; 0: they are not */
} EngineOptions;

DTENGINE_EXPORT void EngineGetOptions(EngineOptions* options, int16_t* status);
DTENGINE_EXPORT void EngineSetOptions(EngineOptions* options, int16_t* status);

/* ---- Index runs ---------------------------------------------------------------------- */

/* What an adding run adds: the files of listFile (one path per line, CR LF or LF; a list
 * that holds a NUL byte has one path per NUL-ended entry instead, so a path may hold a line
 * break), and the files below folderPath whose names match includeFilters and not
 * excludeFilters. */
typedef struct EngineDocumentSelection {
  char folderPath[4096];      /* a folder; "<+>" at its end: with its sub-folders */
  char includeFilters[256];   /* blank-separated wildcards on file names, case ignored;
                                 empty: every file */
  char excludeFilters[256];
  char listFile[4096];        /* path of a list file, or empty */
} EngineDocumentSelection;

typedef struct EngineIndexJob {
  int32_t structSize;
  EngineReportCallback reportCallback;
  void* callbackContext;
  char indexName[40];
  char indexFolder[4096];     /* the index lives in this folder itself */
  int16_t actionCompress;     /* compact the index in place (after any adding) */
  int16_t actionCreate;       /* create the index, replacing what the folder held (with
                                 actionAdd: when the run commits) */
  int16_t actionAdd;          /* add the selected documents, one transaction */
  int16_t replaceExisting;    /* a path already in the index is replaced (always so) */
  int16_t createCaseFolding;  /* fold case and accents (always so) */
  EngineDocumentSelection documents;
  const char* workFolder;     /* the caller's private folder for temporary files */
} EngineIndexJob;

DTENGINE_EXPORT void EngineIndex(EngineIndexJob* job, int16_t* status);

/* ---- Searches ------------------------------------------------------------------------ */

/* Search flags. */
enum {
  ENGINE_SEARCH_FUZZY = 1,
  ENGINE_SEARCH_SOUNDEX = 2,
  ENGINE_SEARCH_STEMMING = 4,
  ENGINE_SEARCH_NATURAL = 8
};

/* One retrieved document of a result list. hits points into storage that the engine owns:
 * it stays valid until the next EngineSearch on the same thread, or EngineStop. */
typedef struct EngineResultItem {
  int32_t docId;
  int32_t score;
  int32_t hitCount;
  const int32_t* hits;        /* hitCount word positions, ascending, no repeats */
  const char* path;           /* engine-owned, valid as hits */
  const char* title;
} EngineResultItem;

/* Caller-owned. The engine fills up to capacity items, best first, and sets count. */
typedef struct EngineResultList {
  EngineResultItem* items;
  int32_t* scores;
  int32_t capacity;
  int32_t count;
} EngineResultList;

typedef struct EngineFolderSpec {
  int32_t structSize;
  int32_t reserved;
  char path[4096];            /* a folder whose files a search without an index reads */
} EngineFolderSpec;

typedef struct EngineSearchJob {
  int32_t structSize;
  EngineReportCallback reportCallback;
  void* callbackContext;
  char request[256];          /* the query, at most 254 characters (see requestText) */
  char fileConditions[256];   /* e.g. xfilter(name "kvr00012.htm"); empty: none */
  int16_t searchDepth;        /* 16 */
  int16_t searchFiles;        /* 1: search the files of folders.path, no index */
  int16_t searchIndexes;      /* 1: search indexFolder */
  EngineFolderSpec folders;
  const char* indexFolder;    /* the index to search; NULL or "": search folders.path */
  int32_t textBufferSize;     /* 4096 */
  int32_t totalFound;         /* out: every matching document, also past the limit */
  const char* requestText;    /* a query of any length; used instead of request if set */
  int32_t resultsHandle;      /* from EngineNewResults: filled for EnginePdfHighlight */
  EngineResultList* results;  /* filled with the retrieved documents */
  int16_t maxFiles;           /* the most documents to retrieve */
  int16_t searchFlags;        /* ENGINE_SEARCH_* */
  int16_t fuzziness;          /* 1..10 with ENGINE_SEARCH_FUZZY */
  int32_t timeLimitMs;        /* > 0: once this much time has gone, the search stops matching
                                 and reports what it found by then (status 0) */
  int16_t cutShort;           /* out: 1 when the time limit stopped the search */
} EngineSearchJob;

DTENGINE_EXPORT void EngineSearch(EngineSearchJob* job, int16_t* status);

/* Indexed words near a word, for a "Did you mean" after a search found nothing, at most 1
 * edit (insert, delete, substitute, swap) away for a word of up to 4 letters, 2 up to 8
 * letters, 3 beyond; the likeliest meant first: the documents that hold a word, divided by 20
 * for each edit (a common word one edit further before a rare one). The words are
 * folded as the index holds them, and written into buffer one after another, each ended by
 * a NUL; a word that does not fit is left out. */
typedef struct EngineWordsJob {
  int32_t structSize;
  const char* indexFolder;
  const char* word;           /* one word as typed */
  int32_t maxWords;
  char* buffer;
  int32_t bufferSize;
  int32_t wordCount;          /* out: words written */
} EngineWordsJob;

DTENGINE_EXPORT void EngineNearWords(EngineWordsJob* job, int16_t* status);

/* The snippets of a result page: for each item a search of indexFolder reported, the one or
 * two passages of its document that hold the most of its hits, about maxChars characters
 * together, cut at word boundaries, HTML-escaped, each hit (or run of hits) between beforeHit
 * and afterHit, an ellipsis where text is left out. They are written into buffer in item
 * order, each ended by a NUL, and lengths[i] gets the bytes of item i's snippet: 0 when the
 * index keeps no text for its document, no hit is in its text, or the buffer is full. */
typedef struct EngineSnippetJob {
  int32_t structSize;
  const char* indexFolder;
  int32_t itemCount;
  const EngineResultItem* items;  /* docId, path, hitCount and hits are read */
  int32_t maxChars;           /* 0: 200 */
  const char* beforeHit;      /* NULL: "<b>" */
  const char* afterHit;       /* NULL: "</b>" */
  char* buffer;
  int32_t bufferSize;
  int32_t* lengths;           /* itemCount entries */
} EngineSnippetJob;

DTENGINE_EXPORT void EngineSnippet(EngineSnippetJob* job, int16_t* status);

/* Result-list handles keep a search's retrieved documents (paths and hit positions) for
 * EnginePdfHighlight. A handle is > 0; 0 means none could be made. */
DTENGINE_EXPORT int32_t EngineNewResults(int32_t capacity, int32_t flags);
DTENGINE_EXPORT void EngineFreeResults(int32_t handle);

/* Writes a copy of item's PDF with a highlight annotation over every hit word into the
 * engine's work folder, and records in "~dtpdf.tmp" of the system temporary folder which
 * original the copy belongs to (see platform/shell's open). 0 on success, -1 otherwise. */
DTENGINE_EXPORT int32_t EnginePdfHighlight(int32_t handle, int32_t item, int32_t flags);

/* ---- Text and mark-up ---------------------------------------------------------------- */

enum { ENGINE_OUTPUT_TEXT = 202, ENGINE_OUTPUT_HTML = 226 };
enum { ENGINE_INPUT_HTML = 3 };

typedef struct EngineExtractJob {
  int32_t structSize;
  const char* path;
  int32_t reserved;
  char* buffer;               /* receives the plain text and a NUL */
  int32_t bufferSize;         /* bytes the engine may write, NUL included */
  int32_t reserved2;
  int32_t reserved3;
  int32_t outputFormat;       /* ENGINE_OUTPUT_TEXT */
} EngineExtractJob;

DTENGINE_EXPORT void EngineExtractText(EngineExtractJob* job, int16_t* status);

enum { ENGINE_CREATE_PRIVATE = 1 };

typedef struct EngineOutputSpec {
  int32_t structSize;
  const char* outputPath;
  int32_t createMode;         /* ENGINE_CREATE_PRIVATE: the output is made anew, never
                                 through a link or over a file that is there, readable by
                                 its owner only; 0: created or truncated */
  int32_t reserved[3];
  int32_t outputFormat;       /* ENGINE_OUTPUT_HTML */
  const char* beforeHit;      /* mark-up before each hit; %%ThisHit%%, %%PrevHit%% and */
  const char* afterHit;       /* %%NextHit%% become hit numbers from 1, wrapping around */
} EngineOutputSpec;

typedef struct EngineHighlightJob {
  int32_t structSize;
  int32_t reserved[4];
  EngineOutputSpec* output;
  const char* inputPath;
  int32_t reserved2;
  int32_t hitCount;
  const int32_t* hits;        /* word positions, as a search reported them */
  int32_t inputFormat;        /* ENGINE_INPUT_HTML */
} EngineHighlightJob;

/* Copies an HTML file with the mark-up around every hit word. */
DTENGINE_EXPORT void EngineHighlightFile(EngineHighlightJob* job, int16_t* status);

#ifdef __cplusplus
}
#endif

#endif /* KAVRA_PLATFORM_DTENGINE_H */
