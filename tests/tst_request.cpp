// The exact bytes of the one GET request a session sends.
#include "engine/request.h"

#include <QtTest>

Q_DECLARE_METATYPE(RequestInput)

class TestRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void builds_data();
    void builds();
};

namespace {

// The request lines, each ended by CR LF, then the empty line.
QString lines(const QStringList &list)
{
    QString text;
    for (const QString &line : list)
        text += line + QStringLiteral("\r\n");
    return text + QStringLiteral("\r\n");
}

RequestInput direct(const QString &path, const QString &host)
{
    RequestInput in;
    in.mPath = path;
    in.mHost = host;
    in.DownUrl = QStringLiteral("http://") + host + path;
    return in;
}

RequestInput viaProxy(const QString &path, const QString &host, const QString &id,
                      const QString &pass)
{
    RequestInput in = direct(path, host);
    in.viaProxy = true;
    in.mProxyId = id;
    in.mProxyPass = pass;
    return in;
}

const QString Accept = QStringLiteral("Accept: */*");
const QString Language = QStringLiteral("Accept-Language: zh-cn");
const QString Encoding = QStringLiteral("Accept-Encoding: identity");
const QString Agent = QStringLiteral("User-Agent: Zipvane1.0");
const QString Close = QStringLiteral("Connection: close");

} // namespace

void TestRequest::builds_data()
{
    QTest::addColumn<RequestInput>("in");
    QTest::addColumn<QString>("expected");

    QTest::newRow("direct, new")
        << direct("/a/b.zip", "h")
        << lines({"GET /a/b.zip HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h", Close});

    RequestInput resume = direct("/a/b.zip", "h");
    resume.mFlen = 5000;
    resume.ReceiveBytes = 1000;
    QTest::newRow("direct, resumed")
        << resume
        << lines({"GET /a/b.zip HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  "Range: bytes=1000-", Close});

    RequestInput unknownLength = direct("/f", "h");
    unknownLength.ReceiveBytes = 700;
    QTest::newRow("length unknown: no range")
        << unknownLength
        << lines({"GET /f HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h", Close});

    RequestInput fromZero = direct("/f", "h");
    fromZero.mFlen = 10;
    QTest::newRow("length known, nothing yet")
        << fromZero
        << lines({"GET /f HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  "Range: bytes=0-", Close});

    RequestInput big = direct("/iso", "h");
    big.mFlen = 4000000000;
    big.ReceiveBytes = 3000000000;
    QTest::newRow("beyond 32 bits")
        << big
        << lines({"GET /iso HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  "Range: bytes=3000000000-", Close});

    QTest::newRow("query unchanged")
        << direct("/get.php?id=1&x=a%20b", "h")
        << lines({"GET /get.php?id=1&x=a%20b HTTP/1.1", Accept, Language, Encoding, Agent,
                  "Host: h", Close});

    QTest::newRow("host keeps its port")
        << direct("/f", "h:8080")
        << lines({"GET /f HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h:8080", Close});

    QTest::newRow("proxy, no user")
        << viaProxy("/a/b.zip", "h", "", "secret")
        << lines({"GET http://h/a/b.zip HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  Close});

    QTest::newRow("proxy with user")
        << viaProxy("/a/b.zip", "h", "Aladdin", "open sesame")
        << lines({"GET http://h/a/b.zip HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", Close});

    QTest::newRow("proxy, empty password")
        << viaProxy("/f", "h", "u", "")
        << lines({"GET http://h/f HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  "Proxy-Authorization: Basic dTo=", Close});

    RequestInput proxyResume = viaProxy("/f", "h", "u", "p");
    proxyResume.mFlen = 100;
    proxyResume.ReceiveBytes = 50;
    QTest::newRow("proxy, resumed: authorization before range")
        << proxyResume
        << lines({"GET http://h/f HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h",
                  "Proxy-Authorization: Basic dTpw", "Range: bytes=50-", Close});

    // Credentials belong to the proxy only; a direct request never carries them.
    RequestInput directWithUser = direct("/f", "h");
    directWithUser.mProxyId = QStringLiteral("u");
    directWithUser.mProxyPass = QStringLiteral("p");
    QTest::newRow("direct ignores proxy user")
        << directWithUser
        << lines({"GET /f HTTP/1.1", Accept, Language, Encoding, Agent, "Host: h", Close});
}

void TestRequest::builds()
{
    QFETCH(RequestInput, in);
    QFETCH(QString, expected);
    QCOMPARE(BuildRequest(in), expected);
}

QTEST_APPLESS_MAIN(TestRequest)
#include "tst_request.moc"
