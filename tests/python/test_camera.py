# SPDX-License-Identifier: Apache-2.0
"""The package vistrel against the running program, and a file recorded from it."""
import contextlib
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from simulated import BUILD, pattern, service

import vistrel

SERIALS = 30100001, 30100002
VIRTUAL = 101234567
EYE = 300, 480


@pytest.fixture(scope="module")
def program():
    with service() as running:
        yield running


@pytest.fixture(scope="module")
def recording(program, tmp_path_factory):
    file = tmp_path_factory.mktemp("recorded") / "session.ts"
    subprocess.run([BUILD / "tools/vistrel-receive", "--quiet", "--frames", "60", "--record", file,
                    program.url()], check=True, timeout=120)
    yield file
    file.unlink()
    file.parent.rmdir()


def frames_in(recording):
    """As vistrel-receive counts them; it records a few more than it was asked for."""
    shown = subprocess.run([BUILD / "tools/vistrel-receive", "--quiet", "--json", "-", recording], check=True,
                           stdout=subprocess.PIPE, timeout=120).stdout
    return json.loads(shown)["frames"]


@contextlib.contextmanager
def halted(program):
    """The program stands still, as one whose cable was pulled."""
    os.kill(program.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(program.pid, signal.SIGCONT)


def assert_belongs_together(frame):
    """Pictures show the time that the frame names."""
    left, right = pattern(frame.left), pattern(frame.right)
    assert (left[1], right[1]) == SERIALS
    assert left[2] == frame.time_ns
    assert (right[0], right[2]) == (left[0], left[2])
    return left[0]


def assert_without_gaps(packets):
    assert packets.dtype == vistrel.IMU_DTYPE
    assert (np.diff(packets["sequence"].astype(np.int64)) == 1).all()
    assert (np.diff(packets["time_ns"].astype(np.int64)) == 5_000_000).all()


def let_pass(program, frames):
    """Returns when another receiver has had so many frames."""
    with vistrel.open(program.url(), timeout=60) as other:
        for _ in range(frames):
            other.read()


def test_frames_belong_together(program):
    with vistrel.open(program.url(), timeout=60) as camera:
        assert camera.is_connected
        frames = [frame for frame, _ in zip(camera, range(60))]
    numbers = [assert_belongs_together(frame) for frame in frames]
    for frame in frames:
        assert frame.left.shape == frame.right.shape == EYE
        assert frame.left.dtype == np.uint8
        assert frame.serial == VIRTUAL
    # An encoder on a busy machine leaves out frames, and says so in the counter.
    counters = np.diff([frame.counter for frame in frames])
    assert (counters >= 1).all() and (np.diff(numbers) >= counters).all()
    packets = np.concatenate([frame.imu for frame in frames])
    assert_without_gaps(packets)
    assert len(packets) > 200
    assert np.allclose(np.linalg.norm(packets["orientation"], axis=1), 1)
    assert (packets["valid_fields"] == 63).all()
    assert abs(packets["acceleration"][:, 2].mean() - 9.81) < 1
    assert not camera.is_connected
    assert camera.read() is None


def test_time_between_the_eyes():
    grid = {"timestamps": "grid"}
    with service(more=(grid, {**grid, "phase": 3000})) as program, vistrel.open(program.url(), timeout=60) as camera:
        for frame, _ in zip(camera, range(10)):
            left, right = pattern(frame.left), pattern(frame.right)
            assert frame.eye_offset_ns == right[2] - left[2] == 3_000_000


def test_grey_is_not_copied(program):
    with vistrel.open(program.url(), timeout=60) as camera:
        frame = camera.read()
        assert frame.left is frame.left
        # Both are parts of one picture.
        distance = frame.right.ctypes.data - frame.left.ctypes.data
        assert distance == EYE[1] and frame.left.strides == frame.right.strides
        assert frame.left.strides[0] >= 2 * EYE[1]
        # The decoder goes on from there.
        with pytest.raises(ValueError):
            frame.left[0, 0] = 0
        with pytest.raises(ValueError):
            frame.left.flags.writeable = True


def test_color(program):
    with vistrel.open(program.url(), color=True, timeout=60) as camera:
        frame = camera.read()
    assert frame.left.shape == frame.right.shape == (*EYE, 3)
    grey = frame._native.grey(0)
    # The panel of the pattern is without colour, and full range.
    panel = frame.left[8:40, 8:80]
    assert abs(panel.astype(int) - grey[8:40, 8:80, None]).max() < 12
    assert pattern(frame.left[:, :, 1])[2] == pattern(frame.right[:, :, 2])[2] == frame.time_ns
    sky = frame.left[:3].mean(axis=(0, 1))
    assert sky[0] > sky[2] + 10, "blue, green, red"
    # BT.601: luma is the weighted sum.
    luma = frame.left @ np.array([0.114, 0.587, 0.299])
    assert abs(luma - grey).mean() < 2
    frame.left[:] = 0  # it is the program's own


def test_arrays_outlive_camera_and_frame(program):
    with vistrel.open(program.url(), timeout=60) as camera:
        kept = [camera.read().right for _ in range(3)]
        copies = [array.copy() for array in kept]
        for _ in range(30):
            camera.read()
    del camera
    for array, copy in zip(kept, copies):
        assert (array == copy).all()


def test_slow_reader(program):
    with vistrel.open(program.url(), buffer=2, timeout=60) as camera:
        first = camera.read()
        let_pass(program, 20)
        second, third = camera.read(), camera.read()
    assert camera.dropped > 5
    assert second.counter - first.counter > camera.dropped
    assert_without_gaps(np.concatenate([second.imu, third.imu]))
    assert len(second.imu) > 50


def test_read_latest(program):
    with vistrel.open(program.url(), timeout=60) as camera:
        first = camera.read_latest()
        let_pass(program, 20)
        latest = camera.read_latest()
        assert latest.counter - first.counter >= 10
        assert camera.read_latest().counter > latest.counter
        assert camera.dropped == 0
    assert_belongs_together(latest)
    assert_without_gaps(latest.imu)


def test_silence_and_return(program):
    with vistrel.open(program.url(), timeout=2) as camera:
        with halted(program):
            with pytest.raises(vistrel.Timeout, match="no frame for 2 s") as raised:
                while True:
                    camera.read()
            assert raised.value.address == program.url()
            assert not camera.is_connected
        camera.timeout = 60
        assert camera.read() and camera.is_connected


def test_close_wakes_who_waits(program):
    camera, given = vistrel.open(program.url(), timeout=60), []
    with halted(program):
        reader = threading.Thread(target=lambda: given.extend(iter(camera)))
        reader.start()
        camera.close()
        reader.join(60)
        assert not reader.is_alive()
    camera.close()


def test_each_frame_goes_to_one_thread(program):
    with vistrel.open(program.url(), buffer=100, timeout=60) as camera:
        given = [[], []]

        def read(to):
            for _ in range(15):
                to.append(camera.read().counter)

        readers = [threading.Thread(target=read, args=(to,)) for to in given]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join(60)
    assert given[0] == sorted(given[0])
    assert len({*given[0], *given[1]}) == 30


def script(text, *arguments):
    return subprocess.Popen([sys.executable, "-c", "import sys, vistrel\n" + text, *map(str, arguments)],
                            env={**os.environ, "PYTHONPATH": str(BUILD / "python")}, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def waits(pid):
    """Whether a process waits in ppoll, which has this number on x86-64 and ARM64; where nobody is told,
    it is taken for granted."""
    try:
        return pathlib.Path(f"/proc/{pid}/syscall").read_text().split()[0] in ("271", "73")
    except OSError:
        return True


def test_interrupt_while_waiting():
    with socket.create_server(("127.0.0.1", 0)) as silent:
        waiting = script("vistrel.open(sys.argv[1], timeout=None)",
                         f"rtsp://127.0.0.1:{silent.getsockname()[1]}/stereo")
        connection, _ = silent.accept()
        while not waits(waiting.pid) and waiting.poll() is None:
            time.sleep(0.05)
        waiting.send_signal(signal.SIGINT)
        errors = waiting.communicate(timeout=60)[1]
        connection.close()
    assert waiting.returncode == -signal.SIGINT
    assert errors.rstrip().endswith("KeyboardInterrupt")


def test_end_without_close(program):
    ended = script("camera = vistrel.open(sys.argv[1])\nprint(camera.read())", program.url())
    output, errors = ended.communicate(timeout=120)
    assert ended.returncode == 0, errors
    assert re.fullmatch(r"<vistrel.Frame \d+ at \d+ ns>\n", output)


def test_recorded_file(recording):
    with vistrel.open(recording) as camera:
        assert camera.is_connected
        frames = list(camera)
        assert not camera.is_connected
        assert camera.read() is None
    assert len(frames) == frames_in(recording)
    assert camera.dropped == 0
    counters = [frame.counter for frame in frames]
    assert counters == sorted(set(counters))
    for frame in frames:
        assert_belongs_together(frame)
    assert_without_gaps(np.concatenate([frame.imu for frame in frames]))


def test_recorded_file_by_the_newest(recording):
    with vistrel.open(recording, buffer=1) as camera:
        counters = [frame.counter for frame in iter(camera.read_latest, None)]
    assert len(counters) == frames_in(recording)


def test_left_in_the_middle_of_a_file(recording):
    with vistrel.open(recording, buffer=1) as camera:
        assert camera.read()
    assert not camera.is_connected


@pytest.mark.parametrize("address, reason", [
    ("/nowhere/session.ts", "No such file or directory"),
    (__file__, "is no recording in MPEG-TS"),
    ("rtsp://127.0.0.1:1/stereo", "no connection"),
    ("ftp://127.0.0.1/stereo", ".")])
def test_cannot_be_opened(address, reason):
    with pytest.raises(vistrel.Error, match=reason) as raised:
        vistrel.open(address, timeout=60)
    assert raised.value.address == address
    assert str(raised.value) == f"{address}: {raised.value.reason}"


def test_shows_no_password():
    with pytest.raises(vistrel.Error) as raised:
        vistrel.open("rtsp://viewer:secret@127.0.0.1:1/stereo", timeout=60)
    assert "secret" not in repr(raised.value)
    assert "viewer" not in raised.value.address


def test_authorities_are_read():
    with pytest.raises(vistrel.Error, match="/nowhere.pem"):
        vistrel.open("rtsps://127.0.0.1:1/stereo", ca="/nowhere.pem")


def test_other_streams():
    with service(fps=60) as program, vistrel.open(program.url(), tcp=True, timeout=60) as camera:
        assert_belongs_together(camera.read())
        program.stop()
        with pytest.raises(vistrel.Error) as raised:
            for _ in camera:
                pass
        assert raised.value.address == program.url()
        assert raised.value.reason and not isinstance(raised.value, vistrel.Timeout)
        assert not camera.is_connected
        with pytest.raises(vistrel.Error):
            camera.read()
