// The exact bytes of the one GET request a session sends.
#include "engine/request.h"

#include <QtTest>

Q_DECLARE_METATYPE(RequestInput)

class TestRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void builds_data()
    {
        // viaProxy, path, URL, Host, proxy user, proxy password, length, received.
        QTest::addColumn<RequestInput>("in");
        // The request line, then the lines between User-Agent and Connection.
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("direct, new") << RequestInput{false, "/a/b.zip", "http://h/a/b.zip", "h", "", "", 0, 0} << QStringList{"GET /a/b.zip HTTP/1.1", "Host: h"};
        QTest::newRow("direct, resumed") << RequestInput{false, "/a/b.zip", "http://h/a/b.zip", "h", "", "", 5000, 1000} << QStringList{"GET /a/b.zip HTTP/1.1", "Host: h", "Range: bytes=1000-"};
        QTest::newRow("length unknown: no range") << RequestInput{false, "/f", "http://h/f", "h", "", "", 0, 700} << QStringList{"GET /f HTTP/1.1", "Host: h"};
        QTest::newRow("length known, nothing yet") << RequestInput{false, "/f", "http://h/f", "h", "", "", 10, 0} << QStringList{"GET /f HTTP/1.1", "Host: h", "Range: bytes=0-"};
        QTest::newRow("beyond 32 bits") << RequestInput{false, "/iso", "http://h/iso", "h", "", "", 4000000000, 3000000000} << QStringList{"GET /iso HTTP/1.1", "Host: h", "Range: bytes=3000000000-"};
        QTest::newRow("host keeps its port") << RequestInput{false, "/f?a=%20", "http://h:8080/f?a=%20", "h:8080", "", "", 0, 0} << QStringList{"GET /f?a=%20 HTTP/1.1", "Host: h:8080"};
        // Credentials belong to the proxy only; a direct request never carries them.
        QTest::newRow("direct ignores proxy user") << RequestInput{false, "/f", "http://h/f", "h", "u", "p", 0, 0} << QStringList{"GET /f HTTP/1.1", "Host: h"};
        QTest::newRow("proxy, no user") << RequestInput{true, "/a/b.zip", "http://h/a/b.zip", "h", "", "secret", 0, 0} << QStringList{"GET http://h/a/b.zip HTTP/1.1", "Host: h"};
        QTest::newRow("proxy with user") << RequestInput{true, "/a/b.zip", "http://h/a/b.zip", "h", "Aladdin", "open sesame", 0, 0} << QStringList{"GET http://h/a/b.zip HTTP/1.1", "Host: h", "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="};
        QTest::newRow("proxy, empty password") << RequestInput{true, "/f", "http://h/f", "h", "u", "", 0, 0} << QStringList{"GET http://h/f HTTP/1.1", "Host: h", "Proxy-Authorization: Basic dTo="};
        QTest::newRow("proxy, resumed: authorization before range") << RequestInput{true, "/f", "http://h/f", "h", "u", "p", 100, 50} << QStringList{"GET http://h/f HTTP/1.1", "Host: h", "Proxy-Authorization: Basic dTpw", "Range: bytes=50-"};
    }
    void builds()
    {
        QFETCH(RequestInput, in);
        QFETCH(QStringList, lines);
        QString expected = lines.takeFirst() + "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: identity\r\nUser-Agent: Zipvane1.0\r\n";
        for (const QString &line : lines)
            expected += line + "\r\n";
        QCOMPARE(BuildRequest(in), expected + "Connection: close\r\n\r\n");
    }
};

QTEST_APPLESS_MAIN(TestRequest)
#include "tst_request.moc"
