/*
 * Performs one HTTP exchange through a libcurl handle made for that call. The handle and the
 * header list have owners, so every early return frees them. During the transfer libcurl calls the
 * write callback, which appends to the answer's body and flags an overflow; afterwards that flag,
 * libcurl's result and the status are weighed in this order to set either success or a failure
 * text.
 */
#include "http_exchange.h"

#include <memory>

#include <curl/curl.h>

namespace {

const char kContentType[] = "Content-Type: text/xml; charset=utf-8";
// Left out, the client would hold a large body back until the server
// agreed, which costs a round trip and confuses simple servers.
const char kNoExpect[] = "Expect:";

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlOwner = std::unique_ptr<CURL, CurlFree>;
using CurlListOwner = std::unique_ptr<curl_slist, CurlListFree>;

struct Receiver {
    std::string* body;
    std::size_t cap;
    bool overflow;
};

extern "C" size_t receive(char* data, size_t size, size_t count, void* user) {
    Receiver* receiver = static_cast<Receiver*>(user);
    const size_t length = size * count;
    // The body never grows past the cap, so this subtraction cannot wrap. With a cap of 10 and 8
    // bytes held, a block of 2 is taken and one of 3 refused.
    if (length > receiver->cap - receiver->body->size()) {
        receiver->overflow = true;
        return 0;  // ends the transfer with a write error
    }
    // An exception must not travel through libcurl's C code; the short count makes the transfer
    // fail instead.
    try {
        receiver->body->append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// Appends a line to the list; false when the list could not grow (the
// list stays whole).
bool append(CurlListOwner& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    // Appending to a non-empty list returns the same head, so ownership is dropped first; reset
    // alone would free the list it is about to hold.
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace

void initHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpAnswer sendHttpRequest(const SoapRequest& request, const RemoteDocumentLimits& limits) {
    HttpAnswer answer;
    CurlOwner curl(curl_easy_init());
    CurlListOwner headers;
    if (!curl || !append(headers, kContentType) || !append(headers, kNoExpect)) {
        answer.failure = "cannot prepare the HTTP client";
        return answer;
    }
    for (const std::string& line : request.headerLines()) {
        if (!append(headers, line)) {
            answer.failure = "cannot prepare the HTTP client";
            return answer;
        }
    }

    Receiver receiver{&answer.body, limits.maxAnswerBytes, false};
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is thus the final answer, and a 302 fails the status test below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Time-outs without signals: the process has other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // Can end the transfer early when the announced length is too large; the callback still
    // counts, since an answer may announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxAnswerBytes));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps only the pointer, so the request must stay unchanged until the transfer ends.
    // The explicit size lets the body hold NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Replaces only the method word: the body options above still apply, so even a GET carries the
    // body.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.empty() ? "GET" : request.method.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver);

    const CURLcode result = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    // Tested first because an overflow also surfaces as a write error, whose text would hide the
    // real cause.
    if (receiver.overflow || result == CURLE_FILESIZE_EXCEEDED) {
        answer.failure = "the answer is larger than " + std::to_string(limits.maxAnswerBytes) + " bytes";
    } else if (result != CURLE_OK) {
        answer.failure = error[0] ? error : curl_easy_strerror(result);
    } else if (answer.status < 200 || answer.status > 299) {
        answer.failure = "the answer's status is " + std::to_string(answer.status);
    } else {
        answer.ok = true;
    }
    // Part of a body, or an error page, may have been collected before the failure.
    if (!answer.ok) answer.body.clear();
    return answer;
}
