/// <reference types="node" />
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import JSZip from 'jszip';
import { afterAll, describe, expect, it } from 'vitest';
import { buildXlsx, columnLetters, columnWidth, escapeXml, sheetTitle, xlsxParts } from './xlsx';

const PART_ORDER = [
  '[Content_Types].xml',
  '_rels/.rels',
  'docProps/app.xml',
  'docProps/core.xml',
  'xl/workbook.xml',
  'xl/_rels/workbook.xml.rels',
  'xl/styles.xml',
  'xl/worksheets/sheet1.xml',
];

function part(rows: unknown[][], name: string, sheetName?: string): string {
  const found = xlsxParts(rows, sheetName).find(([n]) => n === name);
  if (!found) throw new Error(name);
  return found[1];
}

const sheet = (rows: unknown[][]) => part(rows, 'xl/worksheets/sheet1.xml');
const widths = (xml: string) => [...xml.matchAll(/<col min="(\d+)" max="\d+" width="([^"]+)"/g)].map((m) => m[2]);

describe('column letters', () => {
  it.each<[number, string]>([
    [1, 'A'],
    [26, 'Z'],
    [27, 'AA'],
    [30, 'AD'],
    [52, 'AZ'],
    [53, 'BA'],
    [702, 'ZZ'],
    [703, 'AAA'],
  ])('%d is %s', (n, letters) => {
    expect(columnLetters(n)).toBe(letters);
  });

  it('a 30-column table ends at AD', () => {
    const xml = sheet([Array.from({ length: 30 }, (_, i) => i)]);
    expect(xml).toContain('<c r="AD1" s="1"><v>29</v></c>');
    expect(xml).toContain('<autoFilter ref="A1:AD1"/>');
    expect(xml.match(/<col /g)).toHaveLength(30);
  });
});

describe('column widths', () => {
  it.each<[number, number]>([
    [0, 15.6],
    [8, 15.6],
    [9, 1.7 * 9 + 2],
    [20, 36],
    [30, 36],
  ])('a longest text of %d units gives %d', (length, width) => {
    expect(columnWidth(length)).toBe(width);
  });

  it('are written as the shortest text of each column', () => {
    const xml = sheet([
      ['短', 'x'.repeat(20), 123456789],
      ['也短', 'y', 1.5],
      ['z'.repeat(30)],
    ]);
    // Column 3: the number's text "123456789" has 9 units.
    expect(widths(xml)).toEqual(['36', '36', String(1.7 * 9 + 2)]);
    expect(widths(sheet([['a', 'b']]))).toEqual(['15.6', '15.6']);
  });

  it('count UTF-16 units, so a character outside the basic plane counts twice', () => {
    expect(widths(sheet([['😀'.repeat(5)]]))).toEqual([String(1.7 * 10 + 2)]);
  });
});

describe('cells', () => {
  it('a number 5 is a value cell, the text 5 an inline string', () => {
    const xml = sheet([['h'], [5, '5']]);
    expect(xml).toContain('<c r="A2"><v>5</v></c>');
    expect(xml).toContain('<c r="B2" t="inlineStr"><is><t xml:space="preserve">5</t></is></c>');
  });

  it('only the header row carries the style', () => {
    const xml = sheet([['姓名', 1], ['张三', 2]]);
    expect(xml).toContain('<c r="A1" s="1" t="inlineStr">');
    expect(xml).toContain('<c r="B1" s="1"><v>1</v></c>');
    expect(xml).toContain('<c r="A2" t="inlineStr">');
  });

  it('the five XML characters are escaped', () => {
    const xml = sheet([[`<a href="x">Tom & Jerry's</a>`]]);
    expect(xml).toContain('&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;');
  });

  it.each<[string, string]>([
    ['a\u0000b\u0001c\u001fd', 'abcd'],
    ['tab\tline\nreturn\r', 'tab\tline\nreturn\r'],
    ['lone \ud800 high', 'lone  high'],
    ['lone \udc00 low', 'lone  low'],
    ['pair \ud83d\ude00 kept', 'pair 😀 kept'],
    ['\ufffe\uffff', ''],
  ])('characters XML cannot hold are dropped from %j', (text, kept) => {
    expect(escapeXml(text)).toBe(kept);
  });

  it('NaN and infinities are empty cells', () => {
    const xml = sheet([['a', 'b', 'c'], [NaN, Infinity, -Infinity]]);
    expect(xml).toContain('<row r="2" ht="24" customHeight="1"><c r="A2"/><c r="B2"/><c r="C2"/></row>');
  });

  it('missing values are empty texts and other values are their text', () => {
    // eslint-disable-next-line no-sparse-arrays
    const xml = sheet([[null, undefined, true, , 0]]);
    expect(xml).toContain('<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve"></t></is></c>');
    expect(xml).toContain('<c r="B1" s="1" t="inlineStr"><is><t xml:space="preserve"></t></is></c>');
    expect(xml).toContain('<c r="C1" s="1" t="inlineStr"><is><t xml:space="preserve">true</t></is></c>');
    expect(xml).toContain('<c r="D1" s="1" t="inlineStr"><is><t xml:space="preserve"></t></is></c>');
    expect(xml).toContain('<c r="E1" s="1"><v>0</v></c>');
  });

  it('no rows give one empty cell; an empty row holds no cells', () => {
    expect(sheet([])).toContain(
      '<sheetData><row r="1" ht="24" customHeight="1"><c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve"></t></is></c></row></sheetData><autoFilter ref="A1:A1"/>',
    );
    expect(sheet([['a', 'b'], [], ['c']])).toContain('<row r="2" ht="24" customHeight="1"/>');
    expect(sheet([['a', 'b'], [], ['c']])).toContain('<autoFilter ref="A1:B3"/>');
  });
});

describe('the sheet name', () => {
  it('is cut to 31 characters in the workbook and kept whole in the title', () => {
    const name = '一二三四五六七八九十'.repeat(4);
    expect(part([], 'xl/workbook.xml', name)).toContain(`<sheet name="${name.slice(0, 31)}" sheetId="1" r:id="rId1"/>`);
    expect(part([], 'docProps/core.xml', name)).toContain(`<dc:title>${name}</dc:title>`);
  });

  it.each<[string, string]>([
    ['学生分析', '学生分析'],
    ['高一(3)/物理: 期中?', '高一(3)_物理_ 期中_'],
    ['[a]*\\b', '_a___b'],
    ['   ', 'Sheet1'],
    ['x'.repeat(30) + '😀', 'x'.repeat(30)],
  ])('%j becomes %j', (name, title) => {
    expect(sheetTitle(name)).toBe(title);
  });

  it('is escaped', () => {
    expect(part([], 'xl/workbook.xml', 'A&B')).toContain('name="A&amp;B"');
  });
});

describe('the package', () => {
  it('holds the parts in order, deflated, each with the standalone declaration', async () => {
    const bytes = await buildXlsx([['a']], '名单');
    const zip = await JSZip.loadAsync(bytes);
    expect(Object.keys(zip.files)).toEqual(PART_ORDER);
    for (const name of PART_ORDER) {
      const text = await zip.file(name)!.async('string');
      expect(text.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>')).toBe(true);
    }
    // Deflate is method 8 in every local header.
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let offset = 0;
    let headers = 0;
    while (view.getUint32(offset, true) === 0x04034b50) {
      expect(view.getUint16(offset + 8, true)).toBe(8);
      const size = view.getUint32(offset + 18, true);
      offset += 30 + view.getUint16(offset + 26, true) + view.getUint16(offset + 28, true) + size;
      headers += 1;
    }
    expect(headers).toBe(8);
  });

  it('states the styles and the printing', () => {
    const styles = part([], 'xl/styles.xml');
    expect(styles).toContain('<font><b/><color rgb="FF3B2B64"/><sz val="11"/><name val="Microsoft YaHei"/></font>');
    expect(styles).toContain('<fgColor rgb="FFF1ECFF"/><bgColor indexed="64"/>');
    expect(styles).toContain('<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/>');
    expect(sheet([['a']])).toContain('<pageSetup orientation="landscape" fitToWidth="1"/>');
    expect(part([], 'docProps/app.xml')).toContain('<Application>Quorvane Platform</Application>');
    expect(part([], 'docProps/core.xml')).toContain('<dc:creator>Quorvane Platform</dc:creator>');
  });
});

// ---- the file in the programs that read spreadsheets -------------------------------

const work = mkdtempSync(join(tmpdir(), 'qv-xlsx-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const TABLE: unknown[][] = [
  ['姓名', '学号', '成绩', '备注'],
  ['张三', '001', 95.5, 'Tom & "Jerry" <b>\'s'],
  ['李四\u0007', '002', NaN, 'tab\there'],
  [],
  ['王五', '003', 88],
];

function pythonWithOpenpyxl(): string | null {
  for (const candidate of ['/usr/bin/python3', 'python3']) {
    const probe = spawnSync(candidate, ['-c', 'import openpyxl'], { encoding: 'utf8' });
    if (probe.status === 0) return candidate;
  }
  return null;
}

function anyPython(): string | null {
  for (const candidate of ['/usr/bin/python3', 'python3']) {
    if (spawnSync(candidate, ['-c', 'pass']).status === 0) return candidate;
  }
  return null;
}

async function writeWorkbook(name: string): Promise<string> {
  const file = join(work, name);
  writeFileSync(file, await buildXlsx(TABLE, '学生名单/一班'));
  return file;
}

// Comma-separated, double-quoted fields with doubled quotes inside.
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i] as string;
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else field += c;
  }
  if (field !== '' || row.length > 0) rows.push([...row, field]);
  return rows;
}

const openpyxl = pythonWithOpenpyxl();
const python = anyPython();
const soffice = ['/usr/bin/soffice', '/usr/bin/libreoffice'].find((p) => spawnSync(p, ['--version']).status === 0) ?? null;

describe('the written file', () => {
  it.skipIf(!openpyxl)('opens in openpyxl with its values, widths, filter and print setup', async () => {
    const file = await writeWorkbook('openpyxl.xlsx');
    const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = {
  "sheets": wb.sheetnames,
  "rows": [[c.value for c in row] for row in ws.iter_rows()],
  "widths": {k: v.width for k, v in ws.column_dimensions.items()},
  "filter": ws.auto_filter.ref,
  "orientation": ws.page_setup.orientation,
  "bold": ws["A1"].font.b, "fill": ws["A1"].fill.fgColor.rgb, "plain": bool(ws["A2"].font.b),
  "height": ws.row_dimensions[1].height,
  "title": wb.properties.title, "creator": wb.properties.creator,
}
print(json.dumps(out, ensure_ascii=False))
`;
    const result = JSON.parse(execFileSync(openpyxl!, ['-c', script, file], { encoding: 'utf8' }));
    expect(result.sheets).toEqual(['学生名单_一班']);
    expect(result.rows).toEqual([
      ['姓名', '学号', '成绩', '备注'],
      ['张三', '001', 95.5, 'Tom & "Jerry" <b>\'s'],
      ['李四', '002', null, 'tab\there'],
      [null, null, null, null],
      ['王五', '003', 88, null],
    ]);
    expect(result.widths).toEqual({ A: 15.6, B: 15.6, C: 15.6, D: 1.7 * 19 + 2 });
    expect(result.filter).toBe('A1:D5');
    expect(result.orientation).toBe('landscape');
    expect(result.bold).toBe(true);
    expect(result.plain).toBe(false);
    expect(result.fill).toBe('FFF1ECFF');
    expect(result.height).toBe(24);
    expect(result.title).toBe('学生名单/一班');
    expect(result.creator).toBe('Quorvane Platform');
  });

  it.skipIf(openpyxl || !python)('is a well-formed package by zipfile and the XML parser', async () => {
    const file = await writeWorkbook('zipfile.xlsx');
    const script = `
import sys, zipfile, xml.dom.minidom
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
for n in names:
    assert z.getinfo(n).compress_type == zipfile.ZIP_DEFLATED, n
    xml.dom.minidom.parseString(z.read(n))
print("|".join(names))
`;
    expect(execFileSync(python!, ['-c', script, file], { encoding: 'utf8' }).trim().split('|')).toEqual(PART_ORDER);
  });

  it.skipIf(!soffice)(
    'converts in LibreOffice with the same cell texts',
    async () => {
      const file = await writeWorkbook('office.xlsx');
      const profile = mkdtempSync(join(tmpdir(), 'qv-lo-profile-'));
      try {
        execFileSync(
          soffice!,
          [
            `-env:UserInstallation=file://${profile}`,
            '--headless',
            '--convert-to',
            'csv:Text - txt - csv (StarCalc):44,34,76,1',
            '--outdir',
            work,
            file,
          ],
          { stdio: 'pipe', timeout: 110_000 },
        );
      } finally {
        rmSync(profile, { recursive: true, force: true });
      }
      expect(readdirSync(work)).toContain('office.csv');
      expect(parseCsv(readFileSync(join(work, 'office.csv'), 'utf8'))).toEqual([
        ['姓名', '学号', '成绩', '备注'],
        ['张三', '001', '95.5', 'Tom & "Jerry" <b>\'s'],
        ['李四', '002', '', 'tab\there'],
        ['', '', '', ''],
        ['王五', '003', '88', ''],
      ]);
    },
    120_000,
  );
});
