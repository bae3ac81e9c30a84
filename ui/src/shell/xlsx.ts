// A one-sheet XLSX workbook built in the page: inline strings, a styled header row, an
// auto-filter and landscape printing, zipped with deflate.
import JSZip from 'jszip';

export type CellValue = unknown;
export type TableRows = ReadonlyArray<ReadonlyArray<CellValue>>;

const DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const NS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const NS_PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';

export const SHEET_NAME_MAX = 31;
export const COLUMN_WIDTH_MAX = 36;
export const COLUMN_MIN_CHARS = 8;

// Characters XML 1.0 cannot carry: C0 controls other than tab, LF and CR, U+FFFE,
// U+FFFF and surrogates that are not part of a pair. Excel refuses a file holding any.
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function xmlSafeText(text: string): string {
  return text.replace(NOT_XML, '');
}

export function escapeXml(text: string): string {
  return xmlSafeText(text).replace(/[&<>"']/g, (c) => {
    switch (c) {
      case '&':
        return '&amp;';
      case '<':
        return '&lt;';
      case '>':
        return '&gt;';
      case '"':
        return '&quot;';
      default:
        return '&apos;';
    }
  });
}

// Bijective base 26: 1 → A, 26 → Z, 27 → AA, 53 → BA.
export function columnLetters(index1: number): string {
  let n = index1;
  let out = '';
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

type Cell = { kind: 'number'; text: string } | { kind: 'text'; text: string } | { kind: 'empty' };

function cellOf(value: CellValue): Cell {
  if (typeof value === 'number') {
    // A spreadsheet has no NaN or infinity: such a value leaves the cell empty.
    return Number.isFinite(value) ? { kind: 'number', text: String(value) } : { kind: 'empty' };
  }
  if (value === undefined || value === null) return { kind: 'text', text: '' };
  return { kind: 'text', text: xmlSafeText(String(value)) };
}

function cellLength(cell: Cell): number {
  return cell.kind === 'empty' ? 0 : cell.text.length;
}

export function columnWidth(longest: number): number {
  return Math.min(COLUMN_WIDTH_MAX, 1.7 * Math.max(COLUMN_MIN_CHARS, longest) + 2);
}

// Sheet names Excel accepts: none of : \ / ? * [ ], not blank, at most 31 UTF-16 units
// without splitting a surrogate pair.
export function sheetTitle(name: string): string {
  let clean = xmlSafeText(name).replace(/[:\\/?*[\]]/g, '_');
  if (clean.trim() === '') clean = 'Sheet1';
  if (clean.length <= SHEET_NAME_MAX) return clean;
  let cut = clean.slice(0, SHEET_NAME_MAX);
  if (/[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  return cut;
}

function contentTypes(): string {
  const override = (part: string, type: string) => `<Override PartName="${part}" ContentType="${type}"/>`;
  return (
    DECLARATION +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    override('/xl/workbook.xml', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml') +
    override('/xl/worksheets/sheet1.xml', 'application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml') +
    override('/xl/styles.xml', 'application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml') +
    override('/docProps/core.xml', 'application/vnd.openxmlformats-package.core-properties+xml') +
    override('/docProps/app.xml', 'application/vnd.openxmlformats-officedocument.extended-properties+xml') +
    '</Types>'
  );
}

function packageRels(): string {
  return (
    DECLARATION +
    `<Relationships xmlns="${NS_PKG_REL}">` +
    `<Relationship Id="rId1" Type="${NS_REL}/officeDocument" Target="xl/workbook.xml"/>` +
    `<Relationship Id="rId2" Type="${NS_PKG_REL}/metadata/core-properties" Target="docProps/core.xml"/>` +
    `<Relationship Id="rId3" Type="${NS_REL}/extended-properties" Target="docProps/app.xml"/>` +
    '</Relationships>'
  );
}

function appProps(): string {
  return (
    DECLARATION +
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" ' +
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">' +
    '<Application>Quorvane Platform</Application></Properties>'
  );
}

function coreProps(title: string): string {
  return (
    DECLARATION +
    '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" ' +
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" ' +
    'xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' +
    `<dc:title>${escapeXml(title)}</dc:title><dc:creator>Quorvane Platform</dc:creator></cp:coreProperties>`
  );
}

function workbook(sheetName: string): string {
  return (
    DECLARATION +
    `<workbook xmlns="${NS_MAIN}" xmlns:r="${NS_REL}">` +
    `<sheets><sheet name="${escapeXml(sheetTitle(sheetName))}" sheetId="1" r:id="rId1"/></sheets></workbook>`
  );
}

function workbookRels(): string {
  return (
    DECLARATION +
    `<Relationships xmlns="${NS_PKG_REL}">` +
    `<Relationship Id="rId1" Type="${NS_REL}/worksheet" Target="worksheets/sheet1.xml"/>` +
    `<Relationship Id="rId2" Type="${NS_REL}/styles" Target="styles.xml"/>` +
    '</Relationships>'
  );
}

function styles(): string {
  return (
    DECLARATION +
    `<styleSheet xmlns="${NS_MAIN}">` +
    '<fonts count="2">' +
    '<font><sz val="11"/><name val="Microsoft YaHei"/></font>' +
    '<font><b/><color rgb="FF3B2B64"/><sz val="11"/><name val="Microsoft YaHei"/></font>' +
    '</fonts>' +
    '<fills count="3">' +
    '<fill><patternFill patternType="none"/></fill>' +
    '<fill><patternFill patternType="gray125"/></fill>' +
    '<fill><patternFill patternType="solid"><fgColor rgb="FFF1ECFF"/><bgColor indexed="64"/></patternFill></fill>' +
    '</fills>' +
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
    '<cellXfs count="2">' +
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
    '<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/>' +
    '</cellXfs>' +
    '</styleSheet>'
  );
}

function worksheet(rows: Cell[][]): string {
  const columns = rows.reduce((n, r) => Math.max(n, r.length), 1);
  const longest = new Array<number>(columns).fill(0);
  for (const row of rows) {
    row.forEach((cell, i) => {
      longest[i] = Math.max(longest[i] as number, cellLength(cell));
    });
  }
  const cols = longest
    .map((l, i) => `<col min="${i + 1}" max="${i + 1}" width="${String(columnWidth(l))}" customWidth="1"/>`)
    .join('');
  const body = rows
    .map((row, r) => {
      const rowNumber = r + 1;
      const style = r === 0 ? ' s="1"' : '';
      const cells = row
        .map((cell, c) => {
          const ref = `${columnLetters(c + 1)}${rowNumber}`;
          switch (cell.kind) {
            case 'number':
              return `<c r="${ref}"${style}><v>${cell.text}</v></c>`;
            case 'empty':
              return `<c r="${ref}"${style}/>`;
            default:
              return `<c r="${ref}"${style} t="inlineStr"><is><t xml:space="preserve">${escapeXml(cell.text)}</t></is></c>`;
          }
        })
        .join('');
      const open = `<row r="${rowNumber}" ht="24" customHeight="1"`;
      return cells ? `${open}>${cells}</row>` : `${open}/>`;
    })
    .join('');
  return (
    DECLARATION +
    `<worksheet xmlns="${NS_MAIN}" xmlns:r="${NS_REL}">` +
    `<cols>${cols}</cols>` +
    `<sheetData>${body}</sheetData>` +
    `<autoFilter ref="A1:${columnLetters(columns)}${rows.length}"/>` +
    '<pageSetup orientation="landscape" fitToWidth="1"/>' +
    '</worksheet>'
  );
}

// The parts of the package, in the order they are written.
export function xlsxParts(rows: TableRows, sheetName = 'Sheet1'): Array<[string, string]> {
  const source = rows.length === 0 ? [['']] : rows;
  // Array.from fills holes of sparse rows with undefined, i.e. empty texts.
  const cells = source.map((row) => Array.from(row, cellOf));
  return [
    ['[Content_Types].xml', contentTypes()],
    ['_rels/.rels', packageRels()],
    ['docProps/app.xml', appProps()],
    ['docProps/core.xml', coreProps(sheetName)],
    ['xl/workbook.xml', workbook(sheetName)],
    ['xl/_rels/workbook.xml.rels', workbookRels()],
    ['xl/styles.xml', styles()],
    ['xl/worksheets/sheet1.xml', worksheet(cells)],
  ];
}

export async function buildXlsx(rows: TableRows, sheetName = 'Sheet1'): Promise<Uint8Array> {
  const zip = new JSZip();
  // Only the parts themselves: no folder entries.
  for (const [name, text] of xlsxParts(rows, sheetName)) zip.file(name, text, { createFolders: false });
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}
