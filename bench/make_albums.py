#!/usr/bin/env python3
"""Makes the benchmark's albums: the files nginx serves, the tree album-dl must build for
each album, and the curl configuration files that fetch the same addresses in the same
order.  Everything comes from a fixed seed, so every run serves the same bytes.

    make_albums.py DATA_DIR PORT ALBUM...

DATA_DIR/www/                        nginx's root
  profile/<uid>.html                 profile page of /<uid>
  listing/<uid>/<page>.json          listing page <page>; the page after the last holds
                                     the end text
  p/<uid>/<file>                     pictures
DATA_DIR/albums/<album>/
  uid                                the UID line typed to album-dl
  expected/<owner>/<post>/<file>     the tree a complete download makes (hard links)
  curl-full.cfg, requests-full.txt   every address album-dl asks for, in its order
  curl-pages.cfg, requests-pages.txt the profile and listing pages only (a resumed run)
  facts                              pictures, bytes, smallest and largest picture, pages,
                                     coding (gzip or identity), sent: the pictures' bytes
                                     as nginx sends them (coded, for a gzip album)
An album served gzip-coded (CODED) has a <file>.gz beside every file nginx serves for it,
made here once, for nginx's gzip_static; its pictures are made to compress (see
compressible_bytes), where the other albums' random bytes do not.
"""
import gzip
import json
import math
import os
import random
import sys

# Every album is made from its own seed, whatever else is made with it.
SEED = 20260401
POSTS_PER_PAGE = 50
END_TEXT = '{"code":0,"message":"0","ttl":1,"data":{"items":null}}'
assert len(END_TEXT) == 54
LISTING_PATH = "/x/dynamic/feed/draw/doc_list"

# name: (uid, owner, pages, pictures per post, picture size, posts on the last page). A
# size given as (least, most) is drawn for each picture, log-uniformly between the two, as
# in a real album, where small sketches sit beside full-size scans.
ALBUMS = {
    "many-small": ("31415901", "小图画师", 50, 2, 2 * 1024, POSTS_PER_PAGE),
    "medium": ("31415902", "中图画师", 10, 4, 32 * 1024, POSTS_PER_PAGE),
    "few-large": ("31415903", "大图画师", 1, 1, 8 * 1024 * 1024, 40),
    "mixed": ("31415904", "杂图画师", 2, 2, (8 * 1024, 4 * 1024 * 1024), POSTS_PER_PAGE),
    "gzip": ("31415905", "压缩画师", 10, 4, 32 * 1024, POSTS_PER_PAGE),
}
# The albums whose every file is served gzip-coded, and whose pictures compress.
CODED = {"gzip"}
# Pieces a compressible picture is made of: how many kinds, and their least and most bytes.
PIECE_KINDS = 256
PIECE_BYTES = (4, 24)

# What album-dl removes from a description before it names a folder.
BANNED = '<>/\\?*:|\n'


def clean_name(description):
    return "".join(c for c in description if c not in BANNED)


def description_of(rng, number):
    """A post description; some hold characters that the folder name drops."""
    kind = rng.randrange(6)
    if kind == 0:
        return f"春天的花 {number}"
    if kind == 1:
        return f"sketch #{number}: pen/ink?"
    if kind == 2:
        return f"post {number}\nsecond line"
    return f"post {number}"


def picture_size(rng, size):
    """The size of the next picture: SIZE itself, or drawn log-uniformly from (least, most)."""
    if isinstance(size, int):
        return size
    least, most = size
    drawn = round(math.exp(rng.uniform(math.log(least), math.log(most))))
    return min(max(drawn, least), most)


def compressible_bytes(rng, size):
    """SIZE bytes that gzip shrinks about 3.7 to 1: a run of pieces drawn at random from this
    picture's own PIECE_KINDS random pieces of PIECE_BYTES bytes. Every piece comes back
    within a few KiB, so the stream is mostly short back-references with literals between,
    the kind of work an inflater does on a bitmap, not a long run copied at memcpy speed."""
    pieces = [rng.randbytes(rng.randint(*PIECE_BYTES)) for _ in range(PIECE_KINDS)]
    out = []
    made = 0
    while made < size:
        drawn = rng.choices(pieces, k=512)
        out.extend(drawn)
        made += sum(map(len, drawn))
    return b"".join(out)[:size]


def write_file(path, content, coded):
    """Writes CONTENT to PATH and, when CODED, its gzip form to PATH.gz (fixed header time,
    so every run serves the same bytes); returns the size of what nginx sends for it."""
    with open(path, "wb") as out:
        out.write(content)
    if not coded:
        return len(content)
    packed = gzip.compress(content, compresslevel=6, mtime=0)
    with open(path + ".gz", "wb") as out:
        out.write(packed)
    return len(packed)


def curl_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def profile_page(uid, owner):
    return (
        "<!DOCTYPE html>\n<html>\n<head>\n"
        '<meta charset="utf-8"/>\n'
        f"<title>{owner}的个人空间</title>\n"
        f'<meta name="description" content="{owner}的个人空间，相簿与动态。"/>\n'
        f'<meta name="keywords" content="{owner},other"/>\n'
        '<link rel="stylesheet" href="/static/space.css"/>\n'
        "</head>\n<body>\n"
        + "".join(f'<div class="card" id="c{i}">{"x" * 60}</div>\n' for i in range(40))
        + f'<div id="app" data-uid="{uid}"></div>\n</body>\n</html>\n'
    )


def make_album(data, port, name):
    uid, owner, pages, per_post, size, last_posts = ALBUMS[name]
    coded = name in CODED
    rng = random.Random(f"{SEED}/{name}")
    base = f"https://127.0.0.1:{port}"
    www = os.path.join(data, "www")
    album = os.path.join(data, "albums", name)
    pictures_dir = os.path.join(www, "p", uid)
    listing_dir = os.path.join(www, "listing", uid)
    for folder in (pictures_dir, listing_dir, os.path.join(www, "profile"),
                   os.path.join(album, "expected", owner)):
        os.makedirs(folder, exist_ok=True)

    with open(os.path.join(album, "uid"), "w") as out:
        out.write(uid + "\n")
    write_file(os.path.join(www, "profile", uid + ".html"),
               profile_page(uid, owner).encode("utf-8"), coded)

    profile_url = f"{base}/{uid}"
    full = [(profile_url, "/dev/null")]
    pages_only = [(profile_url, "/dev/null")]
    count = total = largest = sent = 0
    smallest = None
    post_number = 0
    for page in range(pages + 1):
        listing_url = (f"{base}{LISTING_PATH}?uid={uid}&page_num={page}"
                       "&page_size=50&biz=all&jsonp=jsonp")
        full.append((listing_url, "/dev/null"))
        pages_only.append((listing_url, "/dev/null"))
        listing_file = os.path.join(listing_dir, f"{page}.json")
        if page == pages:
            write_file(listing_file, END_TEXT.encode("ascii"), coded)
            break
        items = []
        posts = last_posts if page == pages - 1 else POSTS_PER_PAGE
        for _ in range(posts):
            post_number += 1
            description = description_of(rng, post_number)
            folder = clean_name(description)
            os.makedirs(os.path.join(album, "expected", owner, folder), exist_ok=True)
            pictures = []
            for _ in range(per_post):
                file_name = f"{rng.getrandbits(64):016x}.jpg"
                picture_bytes = picture_size(rng, size)
                served = os.path.join(pictures_dir, file_name)
                content = (compressible_bytes(rng, picture_bytes) if coded
                           else rng.randbytes(picture_bytes))
                sent += write_file(served, content, coded)
                os.link(served, os.path.join(album, "expected", owner, folder, file_name))
                url = f"{base}/p/{uid}/{file_name}"
                pictures.append({"img_src": url})
                full.append((url, f"{owner}/{folder}/{file_name}"))
                count += 1
                total += picture_bytes
                largest = max(largest, picture_bytes)
                smallest = picture_bytes if smallest is None else min(smallest, picture_bytes)
            items.append({"description": description, "pictures": pictures})
        body = {"code": 0, "message": "0", "ttl": 1, "data": {"items": items}}
        write_file(listing_file, json.dumps(body, ensure_ascii=False, separators=(",", ":"))
                   .encode("utf-8"), coded)

    for kind, requests in (("full", full), ("pages", pages_only)):
        with open(os.path.join(album, f"curl-{kind}.cfg"), "w", encoding="utf-8") as out:
            for url, output in requests:
                out.write(f"url = {curl_quote(url)}\noutput = {curl_quote(output)}\n")
        with open(os.path.join(album, f"requests-{kind}.txt"), "w", encoding="utf-8") as out:
            for url, _ in requests:
                out.write(url[len(base):] + "\n")
    with open(os.path.join(album, "facts"), "w") as out:
        out.write(f"pictures={count}\nbytes={total}\nsmallest={smallest}\nlargest={largest}\n"
                  f"pages={pages}\nuid={uid}\ncoding={'gzip' if coded else 'identity'}\n"
                  f"sent={sent}\n")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    data, port = sys.argv[1], int(sys.argv[2])
    for name in sys.argv[3:]:
        if name not in ALBUMS:
            sys.exit(f"make_albums: unknown album {name!r}")
        make_album(data, port, name)


if __name__ == "__main__":
    main()
