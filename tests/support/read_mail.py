"""Reads one saved message with Python's own mail parser and prints what it found as JSON:
the header fields in order, the parsed date, the content type, the body and the envelope."""
import email
import email.utils
import json
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_bytes(f.read())
with open(sys.argv[2]) as f:
    envelope = json.load(f)

date = email.utils.parsedate_to_datetime(message["Date"])
print(json.dumps({
    "headers": [[name, value] for name, value in message.items()],
    "date_epoch": int(date.timestamp()),
    "date_offset_seconds": int(date.utcoffset().total_seconds()),
    "multipart": message.is_multipart(),
    "content_type": message.get_content_type(),
    "transfer_encoding": message.get("Content-Transfer-Encoding"),
    "body": message.get_payload(),
    "defects": [str(d) for d in message.defects],
    "mail_from": envelope["mail_from"],
    "rcpt_tos": envelope["rcpt_tos"],
}))
