// Today's date as the documents print it: 2025年3月7日, without zero padding.
export class DateText {
  static getDate(now: Date = new Date()): string {
    return `${now.getFullYear()}年${now.getMonth() + 1}月${now.getDate()}日`;
  }
}
