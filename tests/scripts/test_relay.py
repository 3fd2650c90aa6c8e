# SPDX-License-Identifier: Apache-2.0
"""scripts/relay up to where Janus starts: arguments, what it says of a stream, what Janus would read.
With Janus and browsers it is tried in tests/relay."""
import contextlib
import hashlib
import importlib.machinery
import importlib.util
import os
import re
import socket
import socketserver
import subprocess
import sys
import threading

import pytest
from conftest import SOURCE

RELAY = SOURCE / "scripts/relay"
loader = importlib.machinery.SourceFileLoader("relay", str(RELAY))
relay = importlib.util.module_from_spec(importlib.util.spec_from_loader("relay", loader))
loader.exec_module(relay)

VIDEO = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 {}/90000\r\nm=application 0 RTP/AVP 97\r\n" \
        "a=rtpmap:97 SMPTE336M/90000\r\n"


class Camera(socketserver.ThreadingTCPServer):
    """Answers DESCRIBE as it is told."""
    daemon_threads = True
    allow_reuse_address = True

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            request = b"".join(iter(self.rfile.readline, b"\r\n")).decode()
            self.wfile.write(self.server.answer(request).encode())

    def __init__(self, answer):
        super().__init__(("127.0.0.1", 0), self.Handler)
        self.answer = answer
        self.url = f"rtsp://127.0.0.1:{self.server_address[1]}/stereo"


@contextlib.contextmanager
def camera(answer):
    with Camera(answer) as server:
        threading.Thread(target=server.serve_forever, args=(0.01,)).start()
        try:
            yield server
        finally:
            server.shutdown()


def described(codec="H264"):
    body = VIDEO.format(codec)
    return f"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: {len(body)}\r\n\r\n{body}"


def called(*arguments, **environment):
    done = subprocess.run([sys.executable, "-B", RELAY, *arguments], text=True, check=False, timeout=60,
                          env={**os.environ, **environment}, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, " ".join(done.stderr.split())


def failure_of(url):
    with pytest.raises(relay.Failed) as failure:
        relay.Source(url).check()
    return str(failure.value)


@pytest.mark.parametrize("arguments, text", [
    ([], "the following arguments are required: ADDRESS"),
    (["board"], '"board" is not like rtsp://HOST:PORT/stereo'),
    (["http://board/stereo"], "is not like rtsp://"),
    (["rtsp://board:port/stereo"], "is not like rtsp://"),
    (["rtsps://board:34000/stereo"], "Janus takes no encrypted streams"),
    (["--port", "0", "rtsp://board/stereo"], "argument --port: must be a number from 1 to 65535"),
    (["--port", "8090", "--janus-port", "8090", "rtsp://board/stereo"], "another port than the page's"),
    (["--udp-ports", "20000-20099", "rtsp://board/stereo"], "must be at least 200 ports"),
    (["--udp-ports", "20000", "rtsp://board/stereo"], "must be a number from 1 to 65535")])
def test_wrong_use(arguments, text):
    status, said = called(*arguments)
    assert status == 2
    assert said.startswith("usage: scripts/relay") and text in said


def test_no_janus(tmp_path):
    assert called("rtsp://127.0.0.1:1/stereo", PATH=str(tmp_path)) == (
        1, "relay: janus is not installed; sudo apt install janus")


def test_no_stream(tmp_path):
    (tmp_path / "janus").touch(mode=0o755)
    with socket.socket() as nobody:
        nobody.bind(("127.0.0.1", 0))
        url = f"rtsp://127.0.0.1:{nobody.getsockname()[1]}/stereo"
        assert called(url, PATH=str(tmp_path)) == (1, f"relay: no stream at {url}: Connection refused")


@pytest.mark.parametrize("answer, text", [
    ("RTSP/1.0 404 Not Found\r\n\r\n", 'is answered with "404 Not Found"'),
    ("RTSP/1.0 503 Service Unavailable\r\n\r\n", "has no pictures or too many viewers now"),
    ("HTTP/1.0 400 Bad Request\r\n\r\n", "is no stream's server"),
    ("RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n",
     "asks for a password: rtsp://USER:PASSWORD@HOST:PORT/stereo"),
    (described("H265"), 'carries H265, browsers play H264; set "codec": "h264"'),
    ("RTSP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "carries no video")])
def test_stream_that_cannot_be_shown(answer, text):
    with camera(lambda _: answer) as server:
        assert text in failure_of(server.url)


def test_stream_that_can_be_shown():
    with camera(lambda _: described()) as server:
        relay.Source(server.url).check()


def guarded(request):
    """A server that knows one user, as of RFC 2617."""
    def digest(text):
        return hashlib.md5(text.encode()).hexdigest()

    login = re.search('Authorization: Digest username="(.*?)", .*uri="(.*?)", response="(.*?)"', request)
    if not login or login[3] != digest(
            f"{digest(f'{login[1]}:cameras:a b')}:abc:{digest(f'DESCRIBE:{login[2]}')}"):
        return 'RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm="cameras", nonce="abc"\r\n\r\n'
    return described()


def test_password():
    with camera(guarded) as server:
        relay.Source(server.url.replace("://", "://viewer:a%20b@")).check()
        assert "refuses this user or password" in failure_of(server.url.replace("://", "://viewer:no@"))


def test_configuration(tmp_path):
    options = relay.parse(["--port", "9000", "--udp-ports", "30000-30499", 'rtsp://me:a%22b%5C@board/stereo',
                           "rtsp://other:34010/stereo"])
    files = relay.configurations(options, tmp_path)
    streams = files["janus.plugin.streaming.jcfg"]
    assert 'url = "rtsp://board/stereo"' in streams and 'url = "rtsp://other:34010/stereo"' in streams
    assert 'rtsp_user = "me"' in streams and r'rtsp_pwd = "a\"b\\"' in streams
    # What every visitor may read.
    assert re.findall("description = (.*)", streams) == ['"rtsp://board/stereo"',
                                                         '"rtsp://other:34010/stereo"']
    # Nobody else makes or changes streams.
    assert re.search('admin_key = "[0-9a-f]{64}"', streams)
    assert len(set(re.findall('secret = "([0-9a-f]{64})"', streams))) == 2
    assert "admin_http = false" in files["janus.transport.http.jcfg"]
    assert "port = 9001" in files["janus.transport.http.jcfg"]
    assert 'rtp_port_range = "30000-30099"' in streams
    assert 'rtp_port_range = "30100-30499"' in files["janus.jcfg"]


def test_page_knows_where_janus_is():
    assert b'content=":9001/janus"' in relay.page(9001)


def test_note_on_buffers():
    assert "Sockets hold 208 KB here" in relay.note_on_buffers(212992)
    assert relay.note_on_buffers(4194304) == ""


@pytest.mark.parametrize("taken, text", [("port", "choose another one with --port"),
                                         ("janus_port", "choose another one with --janus-port")])
def test_taken_port(taken, text):
    with socket.create_server(("127.0.0.1", 0)) as other, contextlib.ExitStack() as stack:
        with socket.create_server(("127.0.0.1", 0)) as free:
            ports = {"port": free.getsockname()[1], "janus_port": free.getsockname()[1] + 1}
        options = relay.parse(["--host", "127.0.0.1", "rtsp://board/stereo"])
        vars(options).update({**ports, taken: other.getsockname()[1]})
        with pytest.raises(relay.Failed, match=text):
            relay.serve(options, stack)
