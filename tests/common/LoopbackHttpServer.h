#pragma once

// An HTTP server on 127.0.0.1 with a port the system picks, run in a thread
// for the life of the object. Tests use it to talk real HTTP without leaving
// the machine; given a certificate and key (PEM files), it speaks https.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    LoopbackHttpServer() : LoopbackHttpServer(std::make_unique<httplib::Server>()) {}
    LoopbackHttpServer(const std::string &certFile, const std::string &keyFile)
        : LoopbackHttpServer(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str()))
    {
    }
    ~LoopbackHttpServer() { Stop(); }

    bool Start()
    {
        if (!server.is_valid())
            return false;
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return false;
        thread = std::thread([this] { server.listen_after_bind(); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!server.is_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server.is_running();
    }

    void Stop()
    {
        stopping = true;
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }

    // Sleeps in small steps until Stop() or at most maxMs.
    void Idle(int maxMs)
    {
        for (int waited = 0; waited < maxMs && !stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void Record(const httplib::Request &req)
    {
        std::lock_guard<std::mutex> lock(mutex);
        targets.push_back(req.target);
    }
    std::vector<std::string> Targets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return targets;
    }

private:
    explicit LoopbackHttpServer(std::unique_ptr<httplib::Server> owned) : m_owned(std::move(owned)), server(*m_owned)
    {
        server.set_read_timeout(5, 0);
        server.set_write_timeout(5, 0);
    }
    std::unique_ptr<httplib::Server> m_owned;

public:
    httplib::Server &server;
    int port = 0;
    std::atomic<bool> stopping{false};

private:
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> targets;
};

