"""A real SMTP server for the tests: aiosmtpd on a free loopback port.

Prints the port on the first line of standard output, then saves every message it accepts
as NNN.eml (the data as received, dot-doubling undone) with NNN.json (the envelope) in the
directory given as the first argument. Ends when its standard input closes.

With --hold-quit it leaves each QUIT unanswered, prints "QUIT" on standard output, and
answers it when a line arrives on standard input: a test sees what the client did before
the client's mail transaction has ended.
"""
import asyncio
import json
import os
import sys
import threading

from aiosmtpd.smtp import SMTP


class SaveToDirectory:
    def __init__(self, directory, quit_release):
        self.directory = directory
        self.count = 0
        self.quit_release = quit_release

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "%03d" % self.count)
        self._write(base + ".json", json.dumps(
            {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}).encode())
        self._write(base + ".eml", envelope.original_content)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        if self.quit_release is not None:
            print("QUIT", flush=True)
            await self.quit_release.acquire()
        return "221 Bye"

    @staticmethod
    def _write(path, data):
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)


def read_stdin(loop, quit_release):
    """Each line answers one held QUIT; the end of input ends the server."""
    for _ in sys.stdin:
        if quit_release is not None:
            loop.call_soon_threadsafe(quit_release.release)
    os._exit(0)


async def main(directory, hold_quit):
    loop = asyncio.get_running_loop()
    quit_release = asyncio.Semaphore(0) if hold_quit else None
    handler = SaveToDirectory(directory, quit_release)  # one for all connections, which share its count
    server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0)
    threading.Thread(target=read_stdin, args=(loop, quit_release), daemon=True).start()
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


asyncio.run(main(sys.argv[1], "--hold-quit" in sys.argv[2:]))
