/*
 * Serves files from one folder over HTTP on the loopback address. The constructor starts listening
 * and connects each accepted socket to serve. serve gathers the request head across readyRead
 * calls in a property stored on that socket, records the target in received, and answers with the
 * file or a 404. It then closes the connection.
 */
#include "pageserver.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

PageServer::PageServer(const QString& pagesDir, QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this))
    , pages(pagesDir)
{
    // nextPendingConnection returns null once the queue is empty, so one newConnection signal
    // takes every connection that has arrived.
    connect(server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // No port is given, so the system picks a free one; origin() reads it back.
    server->listen(QHostAddress::LocalHost);
}

bool PageServer::isListening() const
{
    return server->isListening();
}

QString PageServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort());
}

void PageServer::serve(QTcpSocket* socket)
{
    // The whole head is needed; a request comes in one or more pieces.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // The head so far is stored on the socket itself, so pieces from several readyRead calls join
    // up, separately for each connection.
    socket->setProperty("head", head);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Bytes after the blank line are kept for a later call; only the first line of head is read
    // below.
    socket->setProperty("head", QByteArray(head.mid(end + 4)));

    // For "GET /a.html HTTP/1.1", value(1) is "/a.html"; a line with no space gives an empty
    // target.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.value(1);
    received.append(target);

    // The file is named by the decoded path, so "/x.html%20" asks for "x.html ".
    const QString name = QUrl::fromPercentEncoding(target.split('?').first());
    // mid(1) drops the leading slash, so "/x.html" opens pages + "/x.html".
    QFile file(pages + QLatin1Char('/') + name.mid(1));
    QByteArray status = "200 OK";
    QByteArray body;
    // A name with ".." anywhere, even inside a file name, is answered with 404.
    if (!name.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly)) {
        body = file.readAll();
    } else {
        status = "404 Not Found";
        body = "<html><body>Not found</body></html>";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
        + body);
    // With "Connection: close" and this disconnect, each request has its own connection, and the
    // disconnected signal then deletes the socket.
    socket->disconnectFromHost();
}
