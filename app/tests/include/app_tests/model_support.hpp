// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the app-state tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

// Readable QString values in test messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace halvora::testing {

// Puts one of the application's installed objects in place of the one the test program installed,
// for as long as it lives, and then the previous one back.
template <typename T>
class Installing {
public:
    explicit Installing(T& object) : previous_(T::install(&object)) {}
    ~Installing() { T::install(previous_); }
    Installing(const Installing&) = delete;
    Installing& operator=(const Installing&) = delete;

private:
    T* previous_;
};

// Sets or clears an environment variable for one scope and puts the old value back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = QByteArray(old);
        if (value)
            setenv(name, value->constData(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->constData(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// A fresh data folder named by HALVORA_DATA_DIR for one test.
class DataDir {
public:
    DataDir() : env_("HALVORA_DATA_DIR", dir_.path().toUtf8()) {}
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

// Counts the emissions of one signal.
class Counter {
public:
    template <class Object, class Signal>
    Counter(Object* object, Signal signal) {
        QObject::connect(object, signal, &context_, [this] { ++count_; });
    }
    int count() const { return count_; }

private:
    QObject context_;
    int count_ = 0;
};

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

}  // namespace halvora::testing
