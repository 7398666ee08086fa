#!/usr/bin/python3
# Reads a spreadsheet file back with independent readers and prints it as
# JSON: openpyxl for .xlsx (sheets, typed cells, number formats), Python's
# csv module for "CSV for Excel" (the BOM is reported, not kept).
import csv
import datetime
import json
import sys


def xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path)
    sheets = []
    for sheet in book.worksheets:
        rows = []
        for row in sheet.iter_rows():
            cells = []
            for c in row:
                v = c.value
                if v is None:
                    cells.append(None)
                elif isinstance(v, datetime.datetime):
                    cells.append({"date": v.strftime("%Y-%m-%d %H:%M:%S"), "format": c.number_format})
                elif isinstance(v, (int, float)):
                    cells.append({"number": v, "format": c.number_format})
                else:
                    cells.append(str(v))
            rows.append(cells)
        sheets.append({"name": sheet.title, "rows": rows})
    return sheets


def excel_csv(path):
    raw = open(path, "rb").read()
    bom = raw.startswith(b"\xef\xbb\xbf")
    text = raw.decode("utf-8-sig")
    rows = list(csv.reader(text.splitlines(), delimiter=";"))
    return {"bom": bom, "crlf": b"\r\n" in raw, "rows": rows}


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    json.dump(xlsx(path) if kind == "xlsx" else excel_csv(path), sys.stdout, ensure_ascii=False)
