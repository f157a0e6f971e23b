// The HTTP client against a scripted TCP server on 127.0.0.1, and its response parser.
#include "net/http.h"
#include "test_wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One connection: reads the request head, then writes the response pieces in order and
// closes (or, with endless, keeps writing until the client goes away).
class ScriptedServer {
  public:
    // Filled by the test before start(), because the server thread walks this vector without a
    // lock.
    std::vector<std::string> pieces;
    bool                     endless = false;
    // Appended to by the server thread, also without a lock. A test may read it once the client
    // has seen the connection end, since serve() stops touching it before it sends the first
    // piece.
    std::string              request;
    int                      port = 0;

    // Binding and listening happen here and not in the thread, so port is known before start() and
    // a client that connects early waits in the backlog until accept() takes it.
    ScriptedServer() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // sin_port stays 0, which makes the kernel pick a free port; getsockname() below reads the
        // choice back. Fixed ports would collide between parallel test runs.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, (sockaddr*)&a, sizeof(a));
        listen(listen_fd, 4);
        socklen_t len = sizeof(a);
        getsockname(listen_fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    // The join comes before the close because the thread still uses listen_fd. A started server
    // therefore needs one client to connect, or the join waits in accept().
    ~ScriptedServer() {
        // False when start() was not called, as with a server made just to learn a port.
        if (thread.joinable())
            thread.join();
        close(listen_fd);
    }
    void start() {
        thread = std::thread([this] { serve(); });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

  private:
    int         listen_fd = -1;
    std::thread thread;

    void serve() {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0)
            return;
        // Turns off Nagle's algorithm, so small pieces leave at once instead of being merged while
        // an acknowledgement is outstanding.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char buf[1024];
        // The search runs over everything received so far, so a blank line split between two
        // recv() calls is still found.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            request.append(buf, (size_t)n);
        }
        for (const std::string& p : pieces) {
            // With MSG_NOSIGNAL a client that has hung up gives an error return here; a plain
            // send() would raise SIGPIPE and end the whole test process.
            if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) < 0)
                break;
            // The pause gives the client a chance to poll between pieces and so to meet partial
            // responses.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (endless) {
            std::string block(65536, 'x');
            while (send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
        }
        // The scripted responses carry no Content-Length, so this close is what tells the client
        // that the body is complete.
        close(fd);
    }
};

// Polls like the browser does, once per "frame", until the request ends (or 10 s pass).
int run(HttpRequest* r) {
    auto deadline = test_deadline(10);
    int state = HTTP_IN_PROGRESS;
    // The state is stored before the clock is looked at, so a timeout returns HTTP_IN_PROGRESS,
    // which matches neither HTTP_DONE nor HTTP_FAILED and fails the caller's check.
    while ((state = http_process(r)) == HTTP_IN_PROGRESS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return state;
}

// Feeds a whole response to the parser with no socket involved. The caller must release the
// result.
HttpRequest* parse(const std::string& response) {
    HttpRequest* r = http_request_create_detached();
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(http_response_append(r, response.data(), response.size()));
    http_response_parse(r);
    return r;
}

}  // namespace

TEST(Http, RequestTextCarriesPortOnlyWhenNotDefault) {
    struct Case {
        // The Host line repeats the port as it was written: ":081" stays "081", while ":80" is
        // dropped. A URL without a path gives an empty one, hence the two spaces after GET.
        std::string url, expect;
    } cases[] = {
        {"http://127.0.0.1/serverlist.json", "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"http://127.0.0.1:80/qx/news/", "GET /qx/news/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"http://127.0.0.1:8080/a", "GET /a HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n"},
        {"http://127.0.0.1:8080", "GET  HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n"},
        {"http://127.0.0.1", "GET  HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
        {"http://localhost:081/", "GET / HTTP/1.0\r\nHost: localhost:081\r\n\r\n"},
        {"http://h/" + std::string(400, 'p'), "GET /" + std::string(400, 'p') + " HTTP/1.0\r\nHost: h\r\n\r\n"},
    };
    for (const Case& c : cases) {
        char text[1024];
        // The returned length leaves out the terminator; reading text as a C string on the next
        // line shows that one was written. The longest row needs 427 characters.
        EXPECT_EQ(http_request_text(c.url.c_str(), text, sizeof(text)), c.expect.size()) << c.url;
        EXPECT_EQ(std::string(text), c.expect) << c.url;
    }
    // What http_get builds is the same text (the connection is never used here).
    HttpRequest* r = http_get("http://127.0.0.1:80/x");
    // A null result is accepted, since this test doesn't depend on a connection to port 80 being
    // possible.
    if (r) {
        EXPECT_EQ(std::string(r->request_text, r->request_length), "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        http_release(r);
    }
}

TEST(Http, ServerReceivesExactRequestAndBody) {
    ScriptedServer server;
    server.pieces = {"HTTP/1.0 200 OK\r\nServer: t\r\nContent-Type: application/json\r\n\r\n[1,2,3]"};
    server.start();
    HttpRequest* r = http_get(server.url("/serverlist.json").c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(run(r), HTTP_DONE);
    EXPECT_EQ(server.request, "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1:" +
                                  std::to_string(server.port) + "\r\n\r\n");
    EXPECT_EQ(r->status_code, 200);
    EXPECT_STREQ(r->status_text, "OK");
    EXPECT_STREQ(r->content_type, "application/json");
    EXPECT_EQ(std::string(r->body, r->body_length), "[1,2,3]");
    // One byte past body_length is a zero, so the body can also be read as a C string.
    EXPECT_EQ(r->body[r->body_length], 0);
    EXPECT_EQ(http_process(r), HTTP_DONE);  // stays done
    http_release(r);
}

TEST(Http, StatusAndHeadHandlingOverTheWire) {
    struct Case {
        // The code survives a failure when the status line could be read, as with 301 or 404, and
        // is 0 when the head was incomplete or malformed.
        std::string response;
        int         state;
        int         code;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nv0.1.5", HTTP_DONE, 200},
        {"HTTP/1.0 204 No Content\r\n\r\n", HTTP_DONE, 204},
        {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://x/\r\n\r\n<html>moved</html>", HTTP_FAILED, 301},
        {"HTTP/1.0 404 Not Found\r\n\r\nnope", HTTP_FAILED, 404},
        {"HTTP/1.0 500 Oops\r\n\r\n", HTTP_FAILED, 500},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", HTTP_FAILED, 0},  // head never ends
        {"HTTP/1.0-200-OK\r\n\r\nbody", HTTP_FAILED, 0},                      // no spaces
        {"", HTTP_FAILED, 0},                                                 // closed at once
    };
    for (const Case& c : cases) {
        ScriptedServer server;
        // For the empty response this is one piece of no bytes: send() returns 0, which is not an
        // error, and the connection then closes.
        server.pieces = {c.response};
        server.start();
        HttpRequest* r = http_get(server.url("/").c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(run(r), c.state) << c.response;
        EXPECT_EQ(r->status_code, c.code) << c.response;
        http_release(r);
    }
}

TEST(Http, BodyInManySmallPiecesIsCollectedWholeAndBufferDoubles) {
    ScriptedServer server;
    std::string body;
    // A running alphabet makes a lost, repeated or reordered piece show up in the comparison.
    for (int i = 0; i < 150000; i++)
        body.push_back((char)('a' + i % 26));
    // The head itself split mid-line, then the body in pieces of growing size.
    server.pieces = {"HTTP/1.0 2", "00 OK\r", "\nContent-Type: text/plain\r\n", "\r", "\n"};
    // The position moves on by the step just used before the step is doubled; the other order
    // would skip bytes. Steps run 1, 2, 4 up to 4096 (8191 bytes in 13 pieces), then 7000, and
    // substr() clips the last one.
    for (size_t at = 0, step = 1; at < body.size(); at += step, step = std::min<size_t>(step * 2, 7000))
        server.pieces.push_back(body.substr(at, step));
    server.start();
    HttpRequest* r = http_get(server.url("/qx/news/").c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(run(r), HTTP_DONE);
    EXPECT_EQ(std::string(r->body, r->body_length), body);
    EXPECT_STREQ(r->content_type, "text/plain");
    // Grown from 65536 by doubling: 131072, then 262144 holds head and body.
    EXPECT_EQ(r->response_capacity, 262144u);
    http_release(r);
}

TEST(Http, EndlessBodyFailsAtTheBound) {
    ScriptedServer server;
    server.pieces = {"HTTP/1.0 200 OK\r\n\r\n"};
    server.endless = true;
    server.start();
    HttpRequest* r = http_get(server.url("/").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(run(r), HTTP_FAILED);
    // The status line was a good 200, so the size alone makes this request fail.
    EXPECT_LE(r->response_length, HTTP_RESPONSE_MAX);
    EXPECT_EQ(r->socket, -1);  // closed, so the server's next send fails and it stops
    http_release(r);
}

TEST(Http, RefusedConnectionFails) {
    int port;
    {
        // Not started, so the destructor has no thread to join and just closes the listener at the
        // end of this scope, before the URL is used.
        ScriptedServer probe;  // learn a free port, then close it
        port = probe.port;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    HttpRequest* r = http_get(url.c_str());
    // A refusal may show at once as null or later through polling; both count as failure.
    if (r) {
        EXPECT_EQ(run(r), HTTP_FAILED);
        http_release(r);
    }
}

TEST(Http, UrlsThatCannotBeFetched) {
    const std::string cases[] = {
        "https://127.0.0.1/",
        "HTTP://127.0.0.1/",
        "ftp://127.0.0.1/",
        "127.0.0.1/",
        "http://" + std::string(256, 'a') + "/",
        "http://127.0.0.1:1234567890123456/",  // 16 port characters
        "http://no-such-host.invalid/",
    };
    for (const std::string& url : cases) {
        EXPECT_EQ(http_get(url.c_str()), nullptr) << url;
        // The .invalid name is well formed and fails at name lookup, so the check that no request
        // text can be built is left out for it.
        if (url.find("invalid") == std::string::npos) {
            char text[64];
            EXPECT_EQ(http_request_text(url.c_str(), text, sizeof(text)), 0u) << url;
        }
    }
}

TEST(HttpParse, Heads) {
    struct Case {
        // Codes 200 to 299 succeed and 300 fails. The header name must match in case and start its
        // line, and the first blank line ends the head, so later ones belong to the body. The last
        // row gives its length, 23, because a zero byte would otherwise cut the string short.
        std::string response;
        int         state;
        int         code;
        std::string text, type, body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", HTTP_DONE, 200, "OK", "", ""},
        {"HTTP/1.0 200\r\n\r\nx", HTTP_DONE, 200, "", "", "x"},  // no reason phrase
        {"HTTP/1.0 299 Fine\r\n\r\n", HTTP_DONE, 299, "Fine", "", ""},
        {"HTTP/1.0 300 Multiple\r\n\r\n", HTTP_FAILED, 300, "Multiple", "", ""},
        {"HTTP/1.0 abc OK\r\n\r\n", HTTP_FAILED, 0, "", "", ""},
        {"HTTP/1.0 -1 OK\r\n\r\n", HTTP_FAILED, 0, "", "", ""},
        {"HTTP/1.0 9999999999 OK\r\n\r\n", HTTP_FAILED, 0, "", "", ""},
        {"HTTP/1.0  200 OK\r\n\r\n", HTTP_FAILED, 0, "", "", ""},
        {"\r\n\r\n", HTTP_FAILED, 0, "", "", ""},
        {"HTTP/1.0 200 OK\r\nX: y\r\nContent-Type: a/b; c=d\r\nZ: w\r\n\r\nbody\r\n\r\nmore", HTTP_DONE,
         200, "OK", "a/b; c=d", "body\r\n\r\nmore"},
        {"HTTP/1.0 200 OK\r\nX-Content-Type: evil\r\n\r\n", HTTP_DONE, 200, "OK", "", ""},
        {"HTTP/1.0 200 OK\r\ncontent-type: lower\r\n\r\n", HTTP_DONE, 200, "OK", "", ""},
        {"HTTP/1.0 200 OK\r\nContent-Type: \r\n\r\n", HTTP_DONE, 200, "OK", "", ""},
        {std::string("HTTP/1.0 200 O\0K\r\n\r\nb\0c", 23), HTTP_DONE, 200, "O", "", std::string("b\0c", 3)},
    };
    for (const Case& c : cases) {
        HttpRequest* r = parse(c.response);
        EXPECT_EQ(r->state, c.state) << c.response;
        EXPECT_EQ(r->status_code, c.code) << c.response;
        // Failed rows are checked on state and code alone.
        if (c.state == HTTP_DONE) {
            EXPECT_EQ(r->status_text, c.text) << c.response;
            EXPECT_EQ(r->content_type, c.type) << c.response;
            // Built from the length, so a zero byte inside the body, as in "b\0c", is compared
            // too.
            EXPECT_EQ(std::string(r->body, r->body_length), c.body) << c.response;
        }
        http_release(r);
    }
}

TEST(HttpParse, LongTextsAreCut) {
    std::string reason(5000, 'r'), type(5000, 't');
    HttpRequest* r = parse("HTTP/1.0 200 " + reason + "\r\nContent-Type: " + type + "\r\n\r\n");
    EXPECT_EQ(r->state, HTTP_DONE);
    // 1023 characters are kept here and 255 of the type. Finding the type after an overlong reason
    // shows that the cut shortens the stored copy and not the place where parsing goes on.
    EXPECT_EQ(std::string(r->status_text), reason.substr(0, 1023));
    EXPECT_EQ(std::string(r->content_type), type.substr(0, 255));
    http_release(r);
}

TEST(HttpParse, AppendStopsAtTheBound) {
    HttpRequest* r = http_request_create_detached();
    // Four quarters fill the response exactly to the bound, which is itself still allowed; one
    // more byte is refused.
    std::string block(HTTP_RESPONSE_MAX / 4, 'x');
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(http_response_append(r, block.data(), block.size()));
    EXPECT_FALSE(http_response_append(r, "y", 1));
    // The refused append left the length as it was.
    EXPECT_EQ(r->response_length, HTTP_RESPONSE_MAX);
    EXPECT_EQ(r->response_capacity, HTTP_RESPONSE_MAX);
    http_release(r);
}
