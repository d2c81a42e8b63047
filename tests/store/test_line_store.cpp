// A line's results on a real PostgreSQL server: locations as a person writes
// them, the schema migrated once by stations starting together and a newer
// one left alone, and store and forward through the faults a line meets: the
// server stopped, killed in the middle of a run, an acknowledgement lost, a
// wrong password, a missing database, a station restarted with runs queued.
// Every case counts the rows on the server through a connection of its own.
#include "store/results_store.h"
#include "store/server_store.h"
#include "store/upload.h"
#include "tests/support/test_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace rio;
using namespace std::chrono;
using boardtest::Measurement;
using boardtest::StepOutcome;
using boardtest::StepResult;
using boardtest::TestRecord;
using store::Access;
using test::TestServer;

namespace {

// A finished run of two steps, three measurements in all: a number, an
// input state, and one not measured.
TestRecord finishedRun(const QString& unit, const QString& station, StepOutcome second) {
    TestRecord r;
    r.unit = unit;
    r.station = station;
    r.address = QStringLiteral("01");
    r.host = QStringLiteral("bench-7");
    r.planFile = QStringLiteral("/plans/board.ini");
    r.planSha256 = QStringLiteral("e219b505");
    r.version = QStringLiteral("riopoll 0.2.0");
    r.start = system_clock::now();
    r.end = r.start + seconds(3);
    StepResult loopback{QStringLiteral("loopback"), StepOutcome::Pass, {}, {}, milliseconds(900)};
    loopback.measurements = {
        Measurement{QStringLiteral("pattern 1"), QJsonValue(QStringLiteral("00000001")),
                    QJsonValue(QStringLiteral("00000001")), QJsonValue(), StepOutcome::Pass},
        Measurement{QStringLiteral("pattern 2"), QJsonValue(), QJsonValue(), QJsonValue(),
                    StepOutcome::Skipped}};
    StepResult analog{QStringLiteral("analog"),
                      second,
                      second == StepOutcome::Pass ? QString() : QStringLiteral("analog1 low"),
                      {},
                      milliseconds(400)};
    analog.measurements = {Measurement{QStringLiteral("analog1"), QJsonValue(512.5),
                                       QJsonValue(100), QJsonValue(900), second}};
    r.steps = {loopback, analog};
    return r;
}

// The station's side: its own file in a folder of the test's, with the server.
class Station {
public:
    Station(const QString& url) {
        const store::ParsedLocation parsed = store::parseStoreLocation(url);
        if (parsed.location) {
            location = *parsed.location;
            location.path = dir.filePath(QStringLiteral("results.sqlite"));
        }
    }
    // Records a finished run (begun and completed); its uuid, or empty.
    QString record(const QString& unit, StepOutcome second = StepOutcome::Pass) {
        auto opened = store::openStore(location, Access::ReadWrite);
        if (!opened) {
            qWarning("%s", qPrintable(opened.error()));
            return {};
        }
        TestRecord run = finishedRun(unit, QStringLiteral("bench-1"), second);
        if (!opened.value()->beginRun(run) || !opened.value()->completeRun(run))
            return {};
        return run.uuid;
    }
    store::UploadProgress upload(store::UploadFaults faults = {}) {
        auto uploader = store::Uploader::open(location);
        if (!uploader)
            return {0, -1, uploader.error()};
        uploader.value()->setFaults(std::move(faults));
        return uploader.value()->upload(steady_clock::now() + seconds(30));
    }

    QTemporaryDir dir;
    store::StoreLocation location;
};

// Rows on the server: runs, steps and measurements of one run or of all.
QString rows(const TestServer& server, const QString& db, const QString& uuid = {}) {
    const QString where =
        uuid.isEmpty() ? QString() : QStringLiteral(" WHERE r.uuid = '%1'").arg(uuid);
    return QStringLiteral("%1 %2 %3")
        .arg(server.count(db, "SELECT COUNT(*) FROM runs r" + where))
        .arg(
            server.count(db, "SELECT COUNT(*) FROM steps s JOIN runs r ON r.id = s.run_id" + where))
        .arg(server.count(db, "SELECT COUNT(*) FROM measurements m JOIN steps s ON s.id = "
                              "m.step_id JOIN runs r ON r.id = s.run_id" +
                                  where));
}

struct Riopoll {
    int status = -1;
    QString out;
    QString err;
};

Riopoll riopoll(const QStringList& arguments, const QString& dataHome) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(RIOPOLL_PATH), arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestLineStore : public QObject {
    Q_OBJECT
private slots:
    void locations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("described"); // empty when refused
        QTest::addColumn<QString>("error");
        QTest::newRow("host, port, user, options")
            << "postgresql://rio@db1:5433/results?sslmode=require&connect_timeout=3"
            << "postgresql://rio@db1:5433/results?sslmode=require&connect_timeout=3"
            << "";
        QTest::newRow("socket folder") << "postgresql:///results?host=/run/postgresql"
                                       << "postgresql:///results?host=/run/postgresql"
                                       << "";
        QTest::newRow("postgres scheme, IPv6") << "postgres://[::1]/line"
                                               << "postgresql://[::1]/line"
                                               << "";
        QTest::newRow("password in the authority")
            << "postgresql://rio:s3cret@db1/results"
            << ""
            << "a store URL carries no password: put it in ~/.pgpass (or PGPASSFILE, a service "
               "file, PGPASSWORD)";
        QTest::newRow("password as a parameter")
            << "postgresql://db1/results?password=s3cret"
            << ""
            << "a store URL carries no password: put it in ~/.pgpass (or PGPASSFILE, a service "
               "file, PGPASSWORD)";
        QTest::newRow("no database")
            << "postgresql://db1"
            << ""
            << "a PostgreSQL store names its database (e.g. postgresql://rio@db1/results or "
               "postgresql:///results?host=/run/postgresql)";
        QTest::newRow("a parameter that would start another")
            << "postgresql://db1/results?application_name=a%20dbname=other"
            << ""
            << "the value of application_name is empty or has a blank, quote, backslash, ';' "
               "or '='";
        QTest::newRow("unknown parameter")
            << "postgresql://db1/results?sslmod=require"
            << ""
            << "unknown connection parameter 'sslmod' (known: host, port, user, sslmode, "
               "sslrootcert, sslcert, sslkey, sslcrl, connect_timeout, application_name, "
               "service, target_session_attrs)";
    }
    void locations() {
        QFETCH(QString, text);
        QFETCH(QString, described);
        QFETCH(QString, error);
        const store::ParsedLocation parsed = store::parseStoreLocation(text);
        QCOMPARE(parsed.error, error);
        QCOMPARE(parsed.location.has_value(), !described.isEmpty());
        if (parsed.location) {
            QVERIFY(parsed.location->server);
            QCOMPARE(store::describe(*parsed.location), described);
            QCOMPARE(parsed.location->path, store::defaultSqlitePath());
        }
    }

    void initTestCase() { m_server = TestServer::fromEnvironment(); }

    // Two stations starting together: one migrates, the other finds it done.
    // A newer schema is refused and nothing is written to that server.
    void migrations() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("migrate"));
        const auto address = store::parseStoreLocation(m_server->url(db)).location->server;
        QString errors[2];
        std::thread first([&] {
            auto s = store::makeServerStore(*address);
            errors[0] = s->connect(Access::ReadWrite).error();
        });
        std::thread second([&] {
            auto s = store::makeServerStore(*address);
            errors[1] = s->connect(Access::ReadWrite).error();
        });
        first.join();
        second.join();
        QCOMPARE(errors[0], QString());
        QCOMPARE(errors[1], QString());
        QCOMPARE(m_server->count(db, "SELECT COUNT(*) FROM schema_version"), 1);
        QCOMPARE(m_server->count(db, "SELECT MAX(version) FROM schema_version"), 1);

        const QString newer = m_server->newDatabase(QStringLiteral("newer"));
        QVERIFY(m_server->execute(newer, "CREATE TABLE schema_version (version INTEGER, "
                                         "applied TIMESTAMPTZ, program TEXT)"));
        QVERIFY(m_server->execute(newer, "INSERT INTO schema_version VALUES (9, now(), 'x')"));
        Station station(m_server->url(newer));
        QVERIFY(!station.record(QStringLiteral("SN-1")).isEmpty());
        const store::UploadProgress refused = station.upload();
        QVERIFY2(refused.reason.endsWith("its schema version 9 is newer than this program's (1)"),
                 qPrintable(refused.reason));
        QCOMPARE(refused.waiting, 1);
        QCOMPARE(m_server->count(newer, "SELECT COUNT(*) FROM pg_tables WHERE schemaname = "
                                        "'public'"),
                 1);
    }

    // Finished runs go up once with all their rows, however often the
    // upload runs; a RUNNING one waits for its end.
    void uploadedOnce() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("once"));
        Station station(m_server->url(db));
        QVERIFY(!station.record(QStringLiteral("SN-1")).isEmpty());
        QVERIFY(!station.record(QStringLiteral("SN-2"), StepOutcome::Fail).isEmpty());
        auto open = store::openStore(station.location, Access::ReadWrite);
        QVERIFY(open);
        TestRecord running =
            finishedRun(QStringLiteral("SN-3"), QStringLiteral("bench-1"), StepOutcome::Pass);
        QVERIFY(open.value()->beginRun(running));

        const store::UploadProgress first = station.upload();
        QCOMPARE(first.reason, QString());
        QCOMPARE(first.uploaded, 2);
        QCOMPARE(first.waiting, 0);
        QCOMPARE(rows(*m_server, db), QStringLiteral("2 4 6"));
        QCOMPARE(station.upload().uploaded, 0);
        QCOMPARE(rows(*m_server, db), QStringLiteral("2 4 6"));
        // Numbers and texts keep their JSON types; not measured is NULL.
        QCOMPARE(m_server->count(
                     db, "SELECT COUNT(*) FROM measurements WHERE (name = 'pattern 1' AND value"
                         " = '\"00000001\"' AND low = '\"00000001\"' AND high IS NULL) OR (name"
                         " = 'pattern 2' AND value IS NULL) OR (name = 'analog1' AND value ="
                         " '512.5' AND low = '100' AND high = '900')"),
                 6);

        QVERIFY(open.value()->completeRun(running));
        QCOMPARE(station.upload().uploaded, 1);
        QCOMPARE(rows(*m_server, db), QStringLiteral("3 6 9"));
    }

    // The server stopped before a run: the run waits, the reason says why;
    // a new process (riopoll --upload) sends it once the server is back.
    void serverStoppedThenRestarted() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("stopped"));
        const QString url = m_server->url(db);
        QTemporaryDir home;
        Station station(url);
        station.location.path = home.filePath(QStringLiteral("riopanel/results.sqlite"));
        QVERIFY(m_server->stop());
        const QString uuid = station.record(QStringLiteral("SN-1"));
        QVERIFY(!uuid.isEmpty());
        const Riopoll away = riopoll({"--upload", "--store", url}, home.path());
        QVERIFY(m_server->start());
        QCOMPARE(away.status, 2);
        QCOMPARE(away.out, "uploaded 0 run(s) to " + url + "; 1 waiting\n");
        QVERIFY2(away.err.contains(QStringLiteral("No such file or directory")) ||
                     away.err.contains(QStringLiteral("Connection refused")),
                 qPrintable(away.err));

        const Riopoll back = riopoll({"--upload", "--store", url}, home.path());
        QCOMPARE(back.out, "uploaded 1 run(s) to " + url + "; 0 waiting\n");
        QCOMPARE(back.status, 0);
        QCOMPARE(rows(*m_server, db, uuid), QStringLiteral("1 2 3"));
        QCOMPARE(riopoll({"--upload", "--store", url}, home.path()).status, 0);
        QCOMPARE(rows(*m_server, db), QStringLiteral("1 2 3"));
    }

    // Killed with the run's row in and its steps not yet: nothing of the run
    // stays on the server, and after the restart it arrives once, whole.
    void serverKilledMidUpload() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("killed"));
        Station station(m_server->url(db));
        const QString uuid = station.record(QStringLiteral("SN-1"));
        bool killed = false;
        const store::UploadProgress cut =
            station.upload({[&](const QString&) { killed = m_server->killHard(); }, {}});
        QVERIFY(m_server->start());
        QVERIFY(killed);
        QVERIFY(!cut.reason.isEmpty());
        QCOMPARE(cut.waiting, 1);
        QCOMPARE(rows(*m_server, db), QStringLiteral("0 0 0"));

        const store::UploadProgress again = station.upload();
        QCOMPARE(again.reason, QString());
        QCOMPARE(rows(*m_server, db, uuid), QStringLiteral("1 2 3"));
    }

    // The server committed, the answer never came: the run is sent again
    // and the server keeps it once.
    void acknowledgementLost() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("ack"));
        Station station(m_server->url(db));
        const QString uuid = station.record(QStringLiteral("SN-1"));
        const store::UploadProgress lost =
            station.upload({{}, [](const QString&) { return true; }});
        QCOMPARE(lost.waiting, 1);
        QCOMPARE(lost.reason.endsWith(
                     QStringLiteral("the connection was lost before the server's answer")),
                 true);
        QCOMPARE(rows(*m_server, db), QStringLiteral("1 2 3"));
        const store::UploadProgress retried = station.upload();
        QCOMPARE(retried.reason, QString());
        QCOMPARE(retried.waiting, 0);
        QCOMPARE(rows(*m_server, db, uuid), QStringLiteral("1 2 3"));
        QCOMPARE(rows(*m_server, db), QStringLiteral("1 2 3"));
    }

    // A wrong password and a missing database: the reason says which (and
    // never the password), the run stays queued, and goes up once the
    // configuration is mended.
    void configurationFaults() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("config"));
        // A role of the whole cluster: made by the first run that needs it.
        QVERIFY(m_server->execute(db, "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE "
                                      "rolname = 'riopass') THEN CREATE ROLE riopass LOGIN; "
                                      "END IF; END $$"));
        QVERIFY(m_server->execute(db, "ALTER ROLE riopass PASSWORD 'right-one'"));
        QVERIFY(m_server->execute(db, "GRANT ALL ON DATABASE " + db + " TO riopass"));
        QVERIFY(m_server->execute(db, "GRANT ALL ON SCHEMA public TO riopass"));

        Station station(m_server->url(db, QStringLiteral("riopass")));
        const QString uuid = station.record(QStringLiteral("SN-1"));
        qputenv("PGPASSWORD", "wrong-one-x7");
        const store::UploadProgress refused = station.upload();
        QVERIFY2(refused.reason.contains(
                     QStringLiteral("password authentication failed for user \"riopass\"")),
                 qPrintable(refused.reason));
        QVERIFY(!refused.reason.contains(QStringLiteral("wrong-one-x7")));
        QCOMPARE(refused.waiting, 1);
        qputenv("PGPASSWORD", "right-one");
        const store::UploadProgress mended = station.upload();
        qunsetenv("PGPASSWORD");
        QCOMPARE(mended.reason, QString());
        QCOMPARE(rows(*m_server, db, uuid), QStringLiteral("1 2 3"));

        Station elsewhere(m_server->url(db + QStringLiteral("_missing")));
        QVERIFY(!elsewhere.record(QStringLiteral("SN-2")).isEmpty());
        const store::UploadProgress missing = elsewhere.upload();
        QVERIFY2(missing.reason.contains("database \"" + db + "_missing\" does not exist"),
                 qPrintable(missing.reason));
        QCOMPARE(missing.waiting, 1);
        elsewhere.location.server->database = db;
        QCOMPARE(elsewhere.upload().waiting, 0);
        QCOMPARE(rows(*m_server, db), QStringLiteral("2 4 6"));
    }

    // The line's yield through riopoll: a row per station, then the line's.
    void lineYieldByStation() {
        if (!m_server)
            QSKIP(qPrintable(TestServer::skipReason()));
        const QString db = m_server->newDatabase(QStringLiteral("yield"));
        const QString url = m_server->url(db);
        Station one(url);
        Station two(url);
        QVERIFY(!one.record(QStringLiteral("SN-1")).isEmpty());
        QVERIFY(!one.record(QStringLiteral("SN-2"), StepOutcome::Fail).isEmpty());
        QCOMPARE(one.upload().waiting, 0);
        // The second station's file names it bench-2.
        {
            auto opened = store::openStore(two.location, Access::ReadWrite);
            QVERIFY(opened);
            TestRecord run =
                finishedRun(QStringLiteral("SN-2"), QStringLiteral("bench-2"), StepOutcome::Pass);
            QVERIFY(opened.value()->beginRun(run) && opened.value()->completeRun(run));
        }
        QCOMPARE(two.upload().waiting, 0);

        QTemporaryDir home;
        const Riopoll yield = riopoll({"--yield", "--store", url, "--format", "csv"}, home.path());
        QCOMPARE(yield.err, QString());
        QCOMPARE(yield.status, 0);
        const QStringList lines = yield.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], QStringLiteral(",,bench-1,2,1,1,50.0,50.0,2,1,1,0,0,0"));
        QCOMPARE(lines[2], QStringLiteral(",,bench-2,1,1,1,100.0,100.0,1,1,0,0,0,0"));
        QCOMPARE(lines[3], QStringLiteral(",,,2,1,2,50.0,100.0,3,2,1,0,0,0"));

        // At the station, a unit's history is the line's and the station's
        // runs not yet sent: the one just tested is not missing from it.
        const QString waiting = one.record(QStringLiteral("SN-2"));
        auto station = store::openStore(one.location, Access::ReadWrite);
        QVERIFY(station);
        const auto history = station.value()->history(QStringLiteral("SN-2"));
        QVERIFY2(history, qPrintable(history.error()));
        QCOMPARE(history.value().size(), std::size_t(3));
        QCOMPARE(history.value()[0].uuid, waiting);
        QCOMPARE(rows(*m_server, db), QStringLiteral("3 6 9"));
    }

private:
    std::optional<TestServer> m_server;
};

QTEST_GUILESS_MAIN(TestLineStore)
#include "test_line_store.moc"
