#!/usr/bin/python3
"""The Xapian peer of the engine bench: searches an omindex database in process.

    xapian_peer.py DATABASE

Reads one query a line from standard input, "FLAGS<TAB>QUERY" (FLAGS as the engine's: 4
stemming, 8 natural language; QUERY in Xapian's QueryParser syntax), and answers each with
one line, "MILLISECONDS MATCHES": the time to parse the query, run it with an exact count
(every candidate checked, as the engine counts) and read the data of the first 100 documents.
"""
import sys
import time

import xapian


def main():
    db = xapian.Database(sys.argv[1])
    everything = db.get_doccount()
    parser = xapian.QueryParser()
    parser.set_database(db)
    parser.set_stemmer(xapian.Stem("english"))
    enquire = xapian.Enquire(db)
    syntax = (xapian.QueryParser.FLAG_PHRASE | xapian.QueryParser.FLAG_BOOLEAN |
              xapian.QueryParser.FLAG_WILDCARD)
    for line in sys.stdin:
        flags, text = line.rstrip("\n").split("\t", 1)
        flags = int(flags)
        start = time.perf_counter()
        parser.set_stemming_strategy(xapian.QueryParser.STEM_SOME if flags & 4
                                     else xapian.QueryParser.STEM_NONE)
        parser.set_default_op(xapian.Query.OP_OR if flags & 8 else xapian.Query.OP_AND)
        enquire.set_query(parser.parse_query(text, syntax))
        mset = enquire.get_mset(0, 100, everything)
        for match in mset:
            match.document.get_data()
        ms = (time.perf_counter() - start) * 1000
        print(f"{ms:.4f} {mset.get_matches_estimated()}", flush=True)


if __name__ == "__main__":
    main()
