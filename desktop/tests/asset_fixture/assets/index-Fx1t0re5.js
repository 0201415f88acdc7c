console.log("fixture page script");
