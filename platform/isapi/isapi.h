/* The contract between a web server and the extensions and filters it loads.
 *
 * Our own declarations of the classic server extension interface: an extension exports
 * GetExtensionVersion and HttpExtensionProc and answers one request per call through the
 * extension control block; a filter exports GetFilterVersion and HttpFilterProc and is
 * notified at the stages of every request it registered for. The host (hosts/viewer, and the
 * in-process test host) fills these records; the libraries only read them and call back.
 *
 * Texts are NUL-terminated byte strings (UTF-8). Sizes are in bytes. */
#ifndef KAVRA_PLATFORM_ISAPI_H
#define KAVRA_PLATFORM_ISAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAVRA_EXPORT __attribute__((visibility("default")))

typedef int BOOL;
typedef uint32_t DWORD;
typedef void* HCONN;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* ---- Extensions ---------------------------------------------------------------------- */

#define HSE_VERSION_MAJOR 4
#define HSE_VERSION_MINOR 0
#define HSE_VERSION ((HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR)
#define HSE_MAX_EXT_DLL_NAME_LEN 256

/* Results of HttpExtensionProc. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* ServerSupportFunction requests. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1
#define HSE_REQ_SEND_URL 2
/* Sends the response head. buffer: the status text ("200 OK"), or NULL for "200 OK";
 * dataType: the header lines, each ending with CR LF, or NULL. The head ends after them. */
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4

typedef struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

typedef struct EXTENSION_CONTROL_BLOCK EXTENSION_CONTROL_BLOCK;
struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;            /* sizeof(EXTENSION_CONTROL_BLOCK) */
  DWORD dwVersion;         /* HSE_VERSION */
  HCONN ConnID;            /* the host's handle of this request, passed back in callbacks */
  DWORD dwHttpStatusCode;  /* set by the extension or by the head it sends */
  char lpszLogData[80];
  char* lpszMethod;        /* "GET", "POST", "HEAD" */
  char* lpszQueryString;   /* the URL after '?', still URL-encoded; "" when none */
  char* lpszPathInfo;      /* the URL path, decoded */
  char* lpszPathTranslated;
  DWORD cbTotalBytes;      /* request body length */
  DWORD cbAvailable;       /* bytes of the body at lpbData (the whole body here) */
  unsigned char* lpbData;  /* request body; the host keeps a NUL after it */
  char* lpszContentType;   /* request Content-Type; "" when none */

  /* Copies a server variable (e.g. "REQUEST_METHOD", "QUERY_STRING", "HTTP_HOST") into
   * buffer; size is in/out. FALSE when unknown or when the buffer is too small. */
  BOOL (*GetServerVariable)(HCONN conn, const char* name, void* buffer, DWORD* size);
  /* Writes *bytes bytes of the response body (after the head). */
  BOOL (*WriteClient)(HCONN conn, const void* data, DWORD* bytes, DWORD reserved);
  /* Reads more of the body; never needed here since the host delivers it whole. */
  BOOL (*ReadClient)(HCONN conn, void* buffer, DWORD* size);
  BOOL (*ServerSupportFunction)(HCONN conn, DWORD request, void* buffer, DWORD* size,
                                DWORD* dataType);
};

typedef BOOL (*GetExtensionVersionFn)(HSE_VERSION_INFO* version);
typedef DWORD (*HttpExtensionProcFn)(EXTENSION_CONTROL_BLOCK* ecb);

/* ---- Filters ------------------------------------------------------------------------- */

#define HTTP_FILTER_MAJOR 4
#define HTTP_FILTER_MINOR 0
#define HTTP_FILTER_REVISION ((HTTP_FILTER_MAJOR << 16) | HTTP_FILTER_MINOR)
#define SF_MAX_FILTER_DESC_LEN 257

/* Notifications a filter registers for (dwFlags) and receives (notificationType). */
#define SF_NOTIFY_SECURE_PORT 0x00000001
#define SF_NOTIFY_NONSECURE_PORT 0x00000002
#define SF_NOTIFY_READ_RAW_DATA 0x00008000
#define SF_NOTIFY_PREPROC_HEADERS 0x00004000
#define SF_NOTIFY_AUTHENTICATION 0x00002000
#define SF_NOTIFY_URL_MAP 0x00001000
#define SF_NOTIFY_ACCESS_DENIED 0x00000800
#define SF_NOTIFY_SEND_RESPONSE 0x00000040
#define SF_NOTIFY_SEND_RAW_DATA 0x00000400
#define SF_NOTIFY_LOG 0x00000200
#define SF_NOTIFY_END_OF_REQUEST 0x00000080
#define SF_NOTIFY_END_OF_NET_SESSION 0x00000100

/* Priority bits of dwFlags. */
#define SF_NOTIFY_ORDER_HIGH 0x00080000
#define SF_NOTIFY_ORDER_MEDIUM 0x00040000
#define SF_NOTIFY_ORDER_LOW 0x00020000
#define SF_NOTIFY_ORDER_DEFAULT SF_NOTIFY_ORDER_LOW
#define SF_NOTIFY_ORDER_MASK (SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_ORDER_MEDIUM | SF_NOTIFY_ORDER_LOW)

/* Results of HttpFilterProc. */
#define SF_STATUS_REQ_FINISHED 0x08000000
#define SF_STATUS_REQ_FINISHED_KEEP_CONN 0x08000001
#define SF_STATUS_REQ_NEXT_NOTIFICATION 0x08000002
#define SF_STATUS_REQ_HANDLED_NOTIFICATION 0x08000003
#define SF_STATUS_REQ_ERROR 0x08000004
#define SF_STATUS_REQ_READ_NEXT 0x08000005

typedef struct HTTP_FILTER_VERSION {
  DWORD dwServerFilterVersion;
  DWORD dwFilterVersion;
  char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
  DWORD dwFlags;
} HTTP_FILTER_VERSION;

typedef struct HTTP_FILTER_CONTEXT HTTP_FILTER_CONTEXT;
struct HTTP_FILTER_CONTEXT {
  DWORD cbSize;
  DWORD Revision;          /* HTTP_FILTER_REVISION */
  void* ServerContext;     /* the host's own */
  DWORD ulReserved;
  BOOL fIsSecurePort;
  /* The filter's own pointer for this connection; the host keeps it from one notification
   * to the next and never looks at it. NULL when a connection starts. */
  void* pFilterContext;

  BOOL (*GetServerVariable)(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                            DWORD* size);
  BOOL (*AddResponseHeaders)(HTTP_FILTER_CONTEXT* pfc, const char* headers, DWORD reserved);
  /* Sends bytes straight to the client, bypassing SF_NOTIFY_SEND_RAW_DATA. */
  BOOL (*WriteClient)(HTTP_FILTER_CONTEXT* pfc, const void* data, DWORD* bytes,
                      DWORD reserved);
  void* (*AllocMem)(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD reserved);
  BOOL (*ServerSupportFunction)(HTTP_FILTER_CONTEXT* pfc, DWORD request, void* data,
                                DWORD ul1, DWORD ul2);
};

/* SF_NOTIFY_PREPROC_HEADERS. The pseudo-headers "method", "url" and "version" name the
 * request line's parts; other names are request headers, given with or without the trailing
 * colon. GetHeader copies the value and its NUL into buffer; *size is in/out (on a too small
 * buffer it receives the size needed and the call fails). SetHeader replaces a header (an
 * empty value removes it); after "url" is set the server maps the new URL. */
typedef struct HTTP_FILTER_PREPROC_HEADERS {
  BOOL (*GetHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size);
  BOOL (*SetHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, const char* value);
  BOOL (*AddHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, const char* value);
  DWORD HttpStatus;
  DWORD dwReserved;
} HTTP_FILTER_PREPROC_HEADERS;

/* SF_NOTIFY_READ_RAW_DATA and SF_NOTIFY_SEND_RAW_DATA: one piece of the bytes received or
 * about to be sent. A filter that sets cbInData to 0 (and pvInData to NULL) withholds the
 * piece; it may also point pvInData at other bytes of its own. */
typedef struct HTTP_FILTER_RAW_DATA {
  void* pvInData;
  DWORD cbInData;
  DWORD cbInBuffer;
  DWORD dwReserved;
} HTTP_FILTER_RAW_DATA;

/* SF_NOTIFY_URL_MAP. */
typedef struct HTTP_FILTER_URL_MAP {
  const char* pszURL;
  char* pszPhysicalPath;
  DWORD cbPathBuff;
} HTTP_FILTER_URL_MAP;

/* SF_NOTIFY_LOG. */
typedef struct HTTP_FILTER_LOG {
  const char* pszClientHostName;
  const char* pszClientUserName;
  const char* pszServerName;
  const char* pszOperation;
  const char* pszTarget;
  const char* pszParameters;
  DWORD dwHttpStatus;
  DWORD dwWin32Status;
} HTTP_FILTER_LOG;

/* SF_NOTIFY_AUTHENTICATION. */
typedef struct HTTP_FILTER_AUTHENT {
  char* pszUser;
  DWORD cbUserBuff;
  char* pszPassword;
  DWORD cbPasswordBuff;
} HTTP_FILTER_AUTHENT;

typedef BOOL (*GetFilterVersionFn)(HTTP_FILTER_VERSION* version);
typedef DWORD (*HttpFilterProcFn)(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                                  void* notification);

#ifdef __cplusplus
}
#endif

#endif /* KAVRA_PLATFORM_ISAPI_H */
