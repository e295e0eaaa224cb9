"""A real SMTP server for the tests: aiosmtpd on a free loopback port.

Prints the port on the first line of standard output, then saves every message it accepts
as NNN.eml (the data as received, dot-doubling undone) with NNN.json (the envelope) in the
directory given as the only argument. Ends when its standard input closes.
"""
import asyncio
import json
import os
import sys
import threading

from aiosmtpd.smtp import SMTP


class SaveToDirectory:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "%03d" % self.count)
        self._write(base + ".json", json.dumps(
            {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}).encode())
        self._write(base + ".eml", envelope.original_content)
        return "250 OK"

    @staticmethod
    def _write(path, data):
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)


async def main(directory):
    loop = asyncio.get_running_loop()
    handler = SaveToDirectory(directory)  # one for all connections, which share its count
    server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


def end_with_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
asyncio.run(main(sys.argv[1]))
